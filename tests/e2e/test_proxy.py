"""Proxies chosen from the environment: real ones from Debian and a recording one of our own.

Targets use a test name that resolves to 127.0.0.1 only inside the test's mount namespace:
loopback addresses and "localhost" never go through a proxy."""

import base64
import socket
import threading

from harness import ORIGIN, WithTestCA, needs_root, needs_tool, run_dlrate
from faultserver import FaultServer
from peers import Microsocks, RecordingProxy, Tinyproxy


def origin_url(server, path):
    return server.url(path).replace("127.0.0.1", ORIGIN)


@needs_root("test names resolve only in a mount namespace of the test's own")
class Proxies(WithTestCA):
    def measure(self, urls, env):
        env = dict(env, SSL_CERT_FILE=self.ca)
        run = run_dlrate(*urls, env=env, test_names=True)
        self.assertFinishedNormally(run, urls)
        return run

    def test_recording_proxy_sees_absolute_url_and_credentials(self):
        with FaultServer() as server, RecordingProxy() as proxy:
            url = origin_url(server, "/data?n=321")
            run = self.measure([url], {"HTTP_PROXY": proxy.url(("user", "p@ss"))})
            self.assertEqual(server.requests[0].target, "http://%s:%d/data?n=321" % (ORIGIN, server.port))
        token = base64.b64encode(b"user:p@ss").decode()
        self.assertEqual(proxy.heads, [
            "GET http://%s:%d/data?n=321 HTTP/1.1\r\n"
            "Host: %s:%d\r\n"
            "Proxy-Authorization: Basic %s\r\n"
            "User-Agent: dlrate/1.1\r\n"
            "Accept-Encoding: gzip\r\n\r\n" % (ORIGIN, server.port, ORIGIN, server.port, token)])
        self.assertEqual(run.finals()[1][1], 321)

    def test_https_target_goes_through_a_connect_tunnel(self):
        with FaultServer(tls=(self.cert, self.key)) as server, RecordingProxy() as proxy:
            url = origin_url(server, "/data?n=55")
            self.measure([url], {"https_proxy": proxy.url()})
            self.assertEqual(server.requests[0].target, "/data?n=55")
        self.assertEqual(len(proxy.heads), 1)
        self.assertTrue(proxy.heads[0].startswith("CONNECT %s:%d HTTP/1.1\r\n" % (ORIGIN, server.port)),
                        proxy.heads[0])

    def test_which_variable_and_which_target(self):
        with FaultServer() as server, RecordingProxy() as upper, RecordingProxy() as lower:
            target = origin_url(server, "/data?n=1")
            cases = [
                ({"HTTP_PROXY": upper.url(), "http_proxy": lower.url()}, target, "upper"),
                ({"HTTP_PROXY": "", "http_proxy": lower.url()}, target, "lower"),
                ({"HTTP_PROXY": upper.url(), "NO_PROXY": ORIGIN}, target, None),
                ({"HTTP_PROXY": upper.url(), "no_proxy": "*.dlrate.test"}, target, None),
                ({"HTTP_PROXY": upper.url(), "no_proxy": ".example.org,%s:1" % ORIGIN}, target, "upper"),
                # Read by the tool alone: a leading dot exempts subdomains only, and an upper-case
                # variable that is set wins (libcurl's own reading differs on both).
                ({"HTTP_PROXY": upper.url(), "NO_PROXY": "." + ORIGIN}, target, "upper"),
                ({"HTTP_PROXY": upper.url(), "NO_PROXY": "elsewhere.test", "no_proxy": ORIGIN},
                 target, "upper"),
                ({"HTTP_PROXY": upper.url()}, server.url("/data?n=1"), None),
                ({"HTTP_PROXY": upper.url()}, server.url("/data?n=1").replace("127.0.0.1", "localhost"), None),
                ({"HTTPS_PROXY": upper.url()}, target, None),
            ]
            for env, url, used in cases:
                with self.subTest(env=env, url=url):
                    upper.heads.clear()
                    lower.heads.clear()
                    self.measure([url], env)
                    seen = {"upper": len(upper.heads), "lower": len(lower.heads)}
                    self.assertEqual(seen, {"upper": int(used == "upper"), "lower": int(used == "lower")})

    def test_cgi_environment_refuses_http_proxy(self):
        with RecordingProxy() as proxy:
            run = run_dlrate("http://%s:1/" % ORIGIN, test_names=True,
                             env={"HTTP_PROXY": proxy.url(), "REQUEST_METHOD": "GET"})
            self.assertEqual(proxy.heads, [])
        self.assertEqual(run.status, 1)
        self.assertEqual(run.fatal_message(), "refusing to use HTTP_PROXY value in CGI environment")

    def test_proxy_failures_are_fatal_and_hide_the_password(self):
        import socket
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            dead = "http://dl:s3cret@127.0.0.1:%d" % closed.getsockname()[1]
            run = run_dlrate("http://%s:1/" % ORIGIN, env={"HTTP_PROXY": dead}, test_names=True)
        self.assertEqual(run.status, 1)
        self.assertIsNotNone(run.fatal_message(), run.stderr)
        self.assertNotIn("s3cret", run.stdout + run.stderr)
        with FaultServer(tls=(self.cert, self.key)) as secure, Tinyproxy(auth=("dl", "s3cret")) as proxy:
            # A refused tunnel is a failed round trip, not a response.
            run = run_dlrate(origin_url(secure, "/data?n=1"), test_names=True,
                             env={"HTTPS_PROXY": proxy.url().replace("s3cret", "wr0ng"),
                                  "SSL_CERT_FILE": self.ca})
        self.assertEqual(run.status, 1)
        self.assertNotIn("wr0ng", run.stdout + run.stderr)

    def test_tunnel_closed_after_its_200_is_named(self):
        # A proxy that answers CONNECT with 200 and closes: the failure names the tunnel, not a
        # bare send or read failure that reads like the origin's.
        with socket.socket() as proxy:
            proxy.bind(("127.0.0.1", 0))
            proxy.listen(8)

            def answer_and_close():
                client, _ = proxy.accept()
                with client:
                    head = b""
                    while b"\r\n\r\n" not in head:
                        head += client.recv(4096)
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    client.shutdown(socket.SHUT_RDWR)

            threading.Thread(target=answer_and_close, daemon=True).start()
            run = run_dlrate("https://%s:1/" % ORIGIN, test_names=True,
                             env={"HTTPS_PROXY": "http://127.0.0.1:%d" % proxy.getsockname()[1]})
        self.assertEqual(run.status, 1)
        self.assertTrue((run.fatal_message() or "").startswith(
            "proxy tunnel closed after CONNECT was answered 200: "), run.stderr)

    @needs_tool("tinyproxy")
    def test_tinyproxy(self):
        with FaultServer() as server, FaultServer(tls=(self.cert, self.key)) as secure, \
                Tinyproxy(auth=("dl", "s3cret")) as proxy:
            urls = [origin_url(server, "/data?n=100000"), origin_url(secure, "/data?n=2000")]
            run = self.measure(urls, {"HTTP_PROXY": proxy.url()})
            self.assertEqual(len(server.requests) + len(secure.requests), 2)
            log = proxy.log()
        self.assertEqual({i: f[1] for i, f in run.finals().items()}, {1: 100000, 2: 2000})
        self.assertNotIn("s3cret", run.stdout + run.stderr)
        self.assertIn("GET http://%s:%d/data?n=100000" % (ORIGIN, server.port), log)
        self.assertIn("CONNECT %s:%d" % (ORIGIN, secure.port), log)

    @needs_tool("tinyproxy")
    def test_tinyproxy_wrong_password_is_the_proxys_answer(self):
        with FaultServer() as server, Tinyproxy(auth=("dl", "s3cret")) as proxy:
            url = origin_url(server, "/data?n=10")
            run = self.measure([url], {"HTTP_PROXY": proxy.url().replace("s3cret", "nope")})
            self.assertEqual(server.requests, [])
        # The proxy's 407 answer is a response like any other: its body is measured.
        self.assertEqual(len(run.finals()), 1)

    @needs_tool("microsocks")
    def test_socks5(self):
        for auth in (None, ("dl", "s3cret")):
            with self.subTest(auth=auth), FaultServer() as server, \
                    FaultServer(tls=(self.cert, self.key)) as secure, Microsocks(auth=auth) as proxy:
                urls = [origin_url(server, "/data?n=777"), origin_url(secure, "/data?n=888")]
                run = self.measure(urls, {"HTTP_PROXY": proxy.url()})
                # The proxy resolved the name: the request reached the origin unchanged.
                self.assertEqual(server.requests[0].target, "/data?n=777")
                self.assertEqual({i: f[1] for i, f in run.finals().items()}, {1: 777, 2: 888})
