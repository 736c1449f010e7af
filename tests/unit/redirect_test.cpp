#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "http/redirect.h"

namespace dlrate {
namespace {

TEST(Redirect, StatusesThatRedirect) {
    for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(isRedirectStatus(status)) << status;
    for (int status : {200, 300, 304, 305, 306, 309, 399, 404})
        EXPECT_FALSE(isRedirectStatus(status)) << status;
}

// A chain from `first` through the Locations of `hops` (nullptr: an answer without one),
// under a hop limit of `maxHops`, with "-header X-Token: t" and, for http, a proxy.
struct Step {
    const char* location;
    const char* want; // the next request as "originKey target", or "error: ..."
};

struct Row {
    const char* name;
    const char* first;
    int64_t maxHops;
    std::vector<Step> steps;
};

class Chains : public ::testing::Test {
protected:
    Chains() {
        first.headers = {"X-Token: t"};
        first.finish();
        other.finish();
        rules.proxies = &proxies;
        rules.firstOrigin = &first;
        rules.otherOrigins = &other;
    }

    // The next request of `chain` for a 302 with `location`, as a row's `want` reads.
    static std::string next(RedirectChain& chain, const char* location, bool* withHeaders,
                            const RequestOptions& firstOptions) {
        std::string text = location ? location : "";
        auto hop = chain.follow(302, location ? &text : nullptr);
        if (!hop) return "error: " + hop.error().text;
        *withHeaders = hop->plan.options == &firstOptions;
        return hop->plan.originKey + " " + hop->plan.target;
    }

    ProxySelector proxies{ProxyEnvironment{"http://proxy.example:3128", "", "", false}};
    RequestOptions first, other;
    RedirectRules rules;
};

TEST_F(Chains, Table) {
    // clang-format off
    const Row rows[] = {
        {"relative path resolves against the current URL", "http://a.test/dir/file?x=1", 10, {
            {"next.bin", "http://a.test:80 http://a.test/dir/next.bin"},
            {"../up.bin", "http://a.test:80 http://a.test/up.bin"},
            {"/abs?q=a b", "http://a.test:80 http://a.test/abs?q=a%20b"},
            {"/caf\xC3\xA9 x", "http://a.test:80 http://a.test/caf%C3%A9%20x"}}},
        {"absolute to another origin and scheme", "http://a.test/", 10, {
            {"https://B.test:8443/f.bin#part", "https://b.test:8443 /f.bin"},
            {"//c.test/x", "https://c.test:443 /x"}}},
        {"a written default port keeps the host the same origin", "https://a.test/", 10, {
            {"https://a.test:443/two", "https://a.test:443 /two"}}},
        {"limit: two hops pass, the third is one too many", "https://a.test/0", 2, {
            {"/1", "https://a.test:443 /1"},
            {"/2", "https://a.test:443 /2"},
            {"/3", "error: too many redirects: more than 2"}}},
        {"no hops allowed", "https://a.test/0", 0, {
            {"/1", "error: too many redirects: more than 0"}}},
        {"back to the first URL is a loop", "https://a.test/start", 10, {
            {"/other", "https://a.test:443 /other"},
            {"https://A.TEST:443/start", "error: redirect loop: https://A.TEST:443/start"}}},
        {"to itself is a loop, password hidden", "https://a.test/s", 10, {
            {"https://u:secret@a.test/s", "error: redirect loop: https://u:xxxxx@a.test/s"}}},
        {"another query is another URL", "https://a.test/s?a", 10, {
            {"/s?b", "https://a.test:443 /s?b"}}},
        {"without a Location", "https://a.test/", 10, {
            {nullptr, "error: redirect without a Location: HTTP status 302"}}},
        {"an empty Location", "https://a.test/", 10, {
            {"", "error: redirect without a Location: HTTP status 302"}}},
        {"a scheme no request is made with", "https://a.test/", 10, {
            {"ftp://f.test/x", "error: redirect to ftp://f.test/x: unsupported protocol scheme \"ftp\""}}},
        {"a Location that is no URL", "https://a.test/", 10, {
            {"http://[::1", "error: redirect to an invalid URL: http://[::1"}}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rules.maxHops = row.maxHops;
        auto url = parseURL(row.first);
        ASSERT_TRUE(url.ok());
        auto plan = planRequest(*url, proxies, first);
        ASSERT_TRUE(plan.ok());
        RedirectChain chain(rules, *url, *plan);
        int64_t followed = 0;
        for (const Step& step : row.steps) {
            bool withHeaders = false;
            std::string got = next(chain, step.location, &withHeaders, first);
            EXPECT_EQ(got, step.want) << step.location;
            if (got.rfind("error: ", 0) != 0) followed++;
        }
        EXPECT_EQ(chain.hops(), followed);
    }
}

TEST_F(Chains, HeadersGoOnlyToTheFirstOrigin) {
    // -header values may be credentials: every hop to the first URL's origin (scheme, host and
    // port) gets them, no other.
    struct HeaderRow {
        const char* location;
        bool withHeaders;
    };
    // clang-format off
    const HeaderRow rows[] = {
        {"/same", true},
        {"https://a.test/other-port", false},
        {"http://a.test:8443/other-scheme", false},
        {"https://b.test:8443/other-host", false},
        {"https://A.test:8443/back", true},
    };
    // clang-format on
    auto url = parseURL("https://a.test:8443/start");
    ASSERT_TRUE(url.ok());
    auto plan = planRequest(*url, proxies, first);
    ASSERT_TRUE(plan.ok());
    RedirectChain chain(rules, *url, *plan);
    for (const HeaderRow& row : rows) {
        bool withHeaders = false;
        std::string got = next(chain, row.location, &withHeaders, first);
        ASSERT_EQ(got.rfind("error: ", 0), std::string::npos) << got;
        EXPECT_EQ(withHeaders, row.withHeaders) << row.location;
    }
}

} // namespace
} // namespace dlrate
