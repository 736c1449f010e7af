/*
 * Checks how planned requests are keyed and spread over event loops. URLs are parsed and planned
 * as for a real transfer, then the plan's keys or the loop the engine picks are compared with the
 * expected ones. No transfer is started.
 */
#include <gtest/gtest.h>

#include "http/planned_request.h"
#include "http/url.h"
#include "transfer/engine.h"

namespace dlrate {
namespace {

struct IgnoreEndings final : TransferListener {
    void transferEnded(TransferOutcome) noexcept override {}
};

// Plans a request with an empty proxy environment. ASSERT cannot be used in a function that
// returns a value, so pass only URLs that parse and plan: both results are dereferenced even after
// a failed EXPECT.
PlannedRequest planFor(const char* raw) {
    static const ProxySelector direct(ProxyEnvironment{});
    auto url = parseURL(raw);
    EXPECT_TRUE(url.ok()) << raw;
    auto plan = planRequest(*url, direct);
    EXPECT_TRUE(plan.ok()) << raw;
    return *plan;
}

TEST(Engine, HttpsOriginsStayOnOneLoopOthersTakeTurns) {
    // Declared before the engine, so that it is destroyed after it.
    IgnoreEndings listener;
    Engine engine(4, listener);
    EventLoop* h2 = &engine.loopFor(planFor("https://cdn.example/a"));
    // Every spelling of one origin: letter case, the default port written out, user
    // information, query and fragment.
    for (const char* url :
         {"https://cdn.example/b", "HTTPS://CDN.example?x", "https://cdn.example#f",
          "https://cdn.example:443/c", "https://u@cdn.example/d", "https://u:pw@Cdn.Example:443/e"})
        EXPECT_EQ(&engine.loopFor(planFor(url)), h2) << url;

    EventLoop* first = &engine.loopFor(planFor("http://cdn.example/a"));
    EventLoop* second = &engine.loopFor(planFor("http://cdn.example/a"));
    EXPECT_NE(first, second); // plain HTTP: one connection per transfer anyway, so spread them
}

TEST(Engine, OriginKeys) {
    // Keys have the host in lower case and the port written out, 443 for https and 80 for http,
    // without user information or path. The non-ASCII literal is split after \xBC because the c
    // that follows is a hex digit and would be read as part of the escape.
    const std::pair<const char*, const char*> rows[] = {
        {"https://cdn.example/a", "https://cdn.example:443"},
        {"https://CDN.example:443/c", "https://cdn.example:443"},
        {"https://u@cdn.example/d", "https://cdn.example:443"},
        {"https://cdn.example:8443/", "https://cdn.example:8443"},
        {"http://cdn.example/", "http://cdn.example:80"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example:443"},
        {"https://[::1]/", "https://[::1]:443"},
        {"https://[FE80::1%25eth0]:81/", "https://[fe80::1%25eth0]:81"},
    };
    for (const auto& [url, key] : rows) EXPECT_EQ(planFor(url).originKey, key) << url;
}

TEST(Engine, LookupKeysNameWhatIsLookedUp) {
    // One key per name and port, however spelled; none for an address, which needs no lookup.
    const std::pair<const char*, const char*> rows[] = {
        {"http://cdn.example/a", "cdn.example:80"},
        {"https://CDN.Example/b", "cdn.example:443"},
        {"http://cdn.example:8080/", "cdn.example:8080"},
        {"http://127.0.0.1:81/", ""},
        {"http://[::1]/", ""},
        {"https://[fe80::1%25eth0]:81/", ""},
    };
    for (const auto& [url, key] : rows) EXPECT_EQ(planFor(url).lookupKey, key) << url;

    // Through a proxy, the proxy's name is the one looked up.
    auto url = parseURL("http://cdn.example/");
    ASSERT_TRUE(url.ok());
    // The key becomes proxy.example:3128 in place of cdn.example:80. A proxy given by address
    // leaves it empty, as an origin given by address does.
    for (const auto& [proxy, key] : {std::pair{"http://Proxy.example:3128", "proxy.example:3128"},
                                     std::pair{"http://10.0.0.1:3128", ""}}) {
        auto plan = planRequest(*url, ProxySelector({proxy, "", "", false}));
        ASSERT_TRUE(plan.ok());
        EXPECT_EQ(plan->lookupKey, key) << proxy;
    }
}

// Even a run of 0 transfers gets one loop. For 1000 the test holds only the upper limit of 16, not
// an exact number.
TEST(Engine, LoopsNeverOutnumberTransfers) {
    EXPECT_EQ(Engine::loopsFor(0), 1u);
    EXPECT_EQ(Engine::loopsFor(1), 1u);
    EXPECT_LE(Engine::loopsFor(1000), 16u);
}

} // namespace
} // namespace dlrate
