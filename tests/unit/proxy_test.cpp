#include <gtest/gtest.h>

#include "http/planned_request.h"

namespace dlrate {
namespace {

struct Row {
    const char* name;
    ProxyEnvironment env;
    const char* target;
    const char* want; // proxy's curlURL, "" for direct, or "error: ..." for a refusal
};

std::string choose(const ProxyEnvironment& env, const char* target) {
    auto url = parseURL(target);
    EXPECT_TRUE(url.ok()) << target;
    auto plan = planRequest(*url, ProxySelector(env));
    if (!plan) return "error: " + plan.error().text;
    return plan->proxy ? plan->proxy->curlURL() : "";
}

TEST(ProxySelection, Table) {
    // One row per line reads as a table.
    // clang-format off
    const Row rows[] = {
        {"none", {}, "http://example.com/", ""},
        {"http", {"proxy:3128", "", "", false}, "http://example.com/", "http://proxy:3128"},
        {"http default port", {"http://proxy", "", "", false}, "http://example.com/", "http://proxy:80"},
        {"https proxy scheme", {"https://proxy", "", "", false}, "http://e.com/", "https://proxy:443"},
        {"socks5 resolves remotely", {"socks5://s", "", "", false}, "http://e.com/", "socks5h://s:1080"},
        {"https target uses HTTPS_PROXY", {"hp:1", "sp:2", "", false}, "https://e.com/", "http://sp:2"},
        {"https falls back to HTTP proxy", {"hp:1", "", "", false}, "https://e.com/", "http://hp:1"},
        {"http ignores HTTPS_PROXY", {"", "sp:2", "", false}, "http://e.com/", ""},
        // "http://" goes in front of a value with another scheme, however odd the result.
        {"unknown scheme gets http://", {"ftp://x:1", "", "", false}, "http://e.com/", "http://ftp:80"},
        {"unparsable gets http://", {"http://[bad", "", "", false}, "http://e.com/", "http://http:80"},
        {"unparsable either way is ignored", {"p\x01:1", "", "", false}, "http://e.com/", ""},
        {"ipv6 proxy", {"http://[::2]:8080", "", "", false}, "http://e.com/", "http://[::2]:8080"},
        {"localhost direct", {"p:1", "", "", false}, "http://localhost:8080/", ""},
        {"loopback v4 direct", {"p:1", "", "", false}, "http://127.9.9.9/", ""},
        {"loopback v6 direct", {"p:1", "", "", false}, "http://[::1]:80/", ""},
        {"localhost.example is not localhost", {"p:1", "", "", false}, "http://localhost.example/", "http://p:1"},
        {"no_proxy star", {"p:1", "", "*", false}, "http://e.com/", ""},
        {"star among others", {"p:1", "", "a.com, *", false}, "http://e.com/", ""},
        {"domain matches itself", {"p:1", "", "e.com", false}, "http://e.com/", ""},
        {"domain matches subdomain", {"p:1", "", "e.com", false}, "http://a.b.e.com/", ""},
        {"domain not a suffix of name", {"p:1", "", "e.com", false}, "http://xe.com/", "http://p:1"},
        {"dot: subdomains only", {"p:1", "", ".e.com", false}, "http://e.com/", "http://p:1"},
        {"dot matches subdomain", {"p:1", "", ".e.com", false}, "http://w.e.com/", ""},
        {"star-dot: subdomains only", {"p:1", "", "*.e.com", false}, "http://e.com/", "http://p:1"},
        {"star-dot subdomain", {"p:1", "", "*.e.com", false}, "http://w.e.com/", ""},
        {"case and spaces", {"p:1", "", "  E.Com  ", false}, "http://W.E.COM/", ""},
        {"domain with port", {"p:1", "", "e.com:8080", false}, "http://e.com:8080/", ""},
        {"domain other port", {"p:1", "", "e.com:8080", false}, "http://e.com/", "http://p:1"},
        {"domain default port", {"p:1", "", "e.com:443", false}, "https://e.com/", ""},
        {"ip", {"p:1", "", "10.1.2.3", false}, "http://10.1.2.3/", ""},
        {"ip other", {"p:1", "", "10.1.2.3", false}, "http://10.1.2.4/", "http://p:1"},
        {"ip with port", {"p:1", "", "10.1.2.3:81", false}, "http://10.1.2.3:81/", ""},
        {"ip other port", {"p:1", "", "10.1.2.3:81", false}, "http://10.1.2.3/", "http://p:1"},
        {"ipv6 with port", {"p:1", "", "[2001:db8::1]:81", false}, "http://[2001:db8::1]:81/", ""},
        {"cidr v4", {"p:1", "", "10.0.0.0/8", false}, "http://10.200.1.1/", ""},
        {"cidr v4 outside", {"p:1", "", "10.0.0.0/8", false}, "http://11.0.0.1/", "http://p:1"},
        {"cidr v6", {"p:1", "", "2001:db8::/32", false}, "http://[2001:db8:1::5]/", ""},
        {"cidr does not match names", {"p:1", "", "10.0.0.0/8", false}, "http://ten.example/", "http://p:1"},
        {"idn entry", {"p:1", "", "b\xC3\xBC" "cher.example", false}, "http://xn--bcher-kva.example/", ""},
        {"cgi refuses HTTP_PROXY", {"p:1", "", "", true}, "http://e.com/", "error: refusing to use HTTP_PROXY value in CGI environment"},
        {"cgi refuses fallback", {"p:1", "", "", true}, "https://e.com/", "error: refusing to use HTTP_PROXY value in CGI environment"},
        {"cgi allows HTTPS_PROXY", {"p:1", "s:2", "", true}, "https://e.com/", "http://s:2"},
        {"cgi without proxy", {"", "", "", true}, "http://e.com/", ""},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(choose(row.env, row.target), row.want) << row.name;
}

TEST(ProxySelection, CredentialsAreKeptApart) {
    auto url = parseURL("http://e.com/");
    auto plan =
        planRequest(*url, ProxySelector({"http://us%40er:p%3Ass@proxy:3128", "", "", false}));
    ASSERT_TRUE(plan.ok() && plan->proxy);
    EXPECT_EQ(plan->proxy->curlURL(), "http://proxy:3128");
    EXPECT_TRUE(plan->proxy->hasCredentials);
    EXPECT_EQ(plan->proxy->user, "us@er");
    EXPECT_EQ(plan->proxy->password, "p:ss");
    EXPECT_EQ(plan->target, "http://e.com/"); // an http target's request line names the origin
}

TEST(ProxySelection, UpperCaseWinsWhenSetAndNotEmpty) {
    setenv("HTTP_PROXY", "upper:1", 1);
    setenv("http_proxy", "lower:2", 1);
    setenv("HTTPS_PROXY", "", 1);
    setenv("https_proxy", "lower:3", 1);
    unsetenv("NO_PROXY");
    setenv("no_proxy", "x.com", 1);
    setenv("REQUEST_METHOD", "", 1);
    ProxyEnvironment env = readProxyEnvironment();
    EXPECT_EQ(env.httpProxy, "upper:1");
    EXPECT_EQ(env.httpsProxy, "lower:3");
    EXPECT_EQ(env.noProxy, "x.com");
    EXPECT_FALSE(env.cgi);
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "no_proxy", "REQUEST_METHOD"})
        unsetenv(name);
}

} // namespace
} // namespace dlrate
