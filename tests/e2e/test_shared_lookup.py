"""Many transfers to one host name share one name lookup, whether it finds the name or not."""

import subprocess

from harness import DLRATE, DlrateTest, Run, needs_root
from dnsserver import A, MISSING, NameServer, with_name_server
from faultserver import FaultServer


@needs_root("binds a name server to port 53 and mounts a private resolv.conf")
class SharedLookup(DlrateTest):
    def run_with_names(self, server, *args):
        command = with_name_server([DLRATE, *args], server.address)
        return Run(subprocess.run(command, capture_output=True, timeout=120))

    def test_one_query_for_many_transfers(self):
        name = "origin.dlrate.test"
        with NameServer() as names, FaultServer() as web:
            urls = [web.url("/data?n=100&i=%d" % i).replace("127.0.0.1", name)
                    for i in range(300)]
            run = self.run_with_names(names, "-quiet", *urls)
            queries = names.count(name)
        self.assertFinishedNormally(run, urls)
        # The answer takes 0.3 s, so every transfer starts while the first lookup runs.
        self.assertEqual(queries, 1)

    def test_a_failed_lookup_is_every_waiting_transfers_failure(self):
        with NameServer() as names:
            urls = ["http://%s:8080/x?i=%d" % (MISSING, i) for i in range(50)]
            run = self.run_with_names(names, "-quiet", "-keep-going", *urls)
            queries = names.count(MISSING)
        self.assertFinishedNormally(run, urls, status=3)
        self.assertEqual(sorted(run.errors()), sorted(urls))
        self.assertEqual(queries, 1)


if __name__ == "__main__":
    import unittest
    unittest.main()
