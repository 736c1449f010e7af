"""Many concurrent transfers: every URL reports exactly once."""

import resource
import sys

from harness import DlrateTest, run_dlrate
from faultserver import FaultServer

TRANSFERS = 2000


class ManyTransfers(DlrateTest):
    def test_two_thousand_at_once(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
        with FaultServer() as server:
            urls = [server.url("/data?n=%d" % (65536 + i)) for i in range(TRANSFERS)]
            run = run_dlrate("-quiet", *urls, timeout=240)
            self.assertEqual(len(server.requests), TRANSFERS)
        self.assertFinishedNormally(run, urls)
        finals = run.finals()
        self.assertEqual(len(finals), TRANSFERS)
        self.assertEqual(run.errors(), [])
        for index, (_, size, url, _) in finals.items():
            self.assertEqual((size, url), (65536 + index - 1, urls[index - 1]))
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print("\n%d transfers: peak RSS %d KiB" % (TRANSFERS, peak), file=sys.stderr)
