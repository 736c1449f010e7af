#include <gtest/gtest.h>

#include "transfer/engine.h"

namespace dlrate {
namespace {

TEST(Engine, HttpsOriginsStayOnOneLoopOthersTakeTurns) {
    Engine engine(4);
    EventLoop* h2 = &engine.loopFor("https://cdn.example/a");
    for (const char* url : {"https://cdn.example/b", "HTTPS://cdn.example?x", "https://cdn.example#f"})
        EXPECT_EQ(&engine.loopFor(url), h2) << url;

    EventLoop* first = &engine.loopFor("http://cdn.example/a");
    EventLoop* second = &engine.loopFor("http://cdn.example/a");
    EXPECT_NE(first, second); // plain HTTP: one connection per transfer anyway, so spread them
    EXPECT_NE(&engine.loopFor("not a url"), nullptr);
}

TEST(Engine, LoopsNeverOutnumberTransfers) {
    EXPECT_EQ(Engine::loopsFor(0), 1u);
    EXPECT_EQ(Engine::loopsFor(1), 1u);
    EXPECT_LE(Engine::loopsFor(1000), 16u);
}

} // namespace
} // namespace dlrate
