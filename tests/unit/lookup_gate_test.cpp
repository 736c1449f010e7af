#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transfer/lookup_gate.h"

namespace dlrate {
namespace {

struct Recorder : LookupWaiter {
    std::vector<std::pair<std::string, std::string>> heard;
    void lookupEnded(const std::string& key, const std::string& error) noexcept override {
        heard.emplace_back(key, error);
    }
};

using Turn = LookupGate::Turn;

TEST(LookupGate, OneLookupPerNameTheOthersWaitForIt) {
    LookupGate gate;
    Recorder loopA, loopB;
    EXPECT_EQ(gate.enter("h:80", loopA), Turn::Lead);
    EXPECT_EQ(gate.enter("h:80", loopA), Turn::Wait);
    EXPECT_EQ(gate.enter("h:80", loopA), Turn::Wait); // a loop hears once per lookup
    EXPECT_EQ(gate.enter("h:80", loopB), Turn::Wait);
    EXPECT_EQ(gate.enter("h:443", loopB), Turn::Lead); // the port is part of the name's key
    EXPECT_EQ(gate.enter("g:80", loopB), Turn::Lead);

    gate.lookupEnded("h:80", "");
    using Heard = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(loopA.heard, (Heard{{"h:80", ""}}));
    EXPECT_EQ(loopB.heard, (Heard{{"h:80", ""}}));
    // Found: later transfers go straight on, and a second report changes nothing.
    EXPECT_EQ(gate.enter("h:80", loopA), Turn::Go);
    gate.lookupEnded("h:80", "");
    EXPECT_EQ(loopA.heard.size(), 1U);
}

TEST(LookupGate, TheAddressesFoundStayWithTheName) {
    LookupGate gate;
    Recorder loop;
    EXPECT_EQ(gate.addressesOf("h:80"), nullptr);
    EXPECT_EQ(gate.enter("h:80", loop), Turn::Lead);
    auto found = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"::1", "127.0.0.1"});
    gate.lookupEnded("h:80", "", found);
    EXPECT_EQ(gate.addressesOf("h:80"), found);
    // A later report of the same name changes nothing; a failure keeps none.
    gate.lookupEnded("h:80", "", nullptr);
    EXPECT_EQ(gate.addressesOf("h:80"), found);
    EXPECT_EQ(gate.enter("nowhere:80", loop), Turn::Lead);
    gate.lookupEnded("nowhere:80", "Could not resolve host: nowhere", found);
    EXPECT_EQ(gate.addressesOf("nowhere:80"), nullptr);
}

TEST(LookupGate, AFailureReachesTheWaitersAndIsNotKept) {
    LookupGate gate;
    Recorder loop;
    EXPECT_EQ(gate.enter("nowhere:80", loop), Turn::Lead);
    EXPECT_EQ(gate.enter("nowhere:80", loop), Turn::Wait);
    gate.lookupEnded("nowhere:80", "Could not resolve host: nowhere");
    using Heard = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(loop.heard, (Heard{{"nowhere:80", "Could not resolve host: nowhere"}}));
    // The next transfer to the name tries again, leading a lookup of its own.
    EXPECT_EQ(gate.enter("nowhere:80", loop), Turn::Lead);
}

TEST(LookupGate, ALookupEndedWithoutWaitersReleasesNobody) {
    LookupGate gate;
    Recorder loop;
    EXPECT_EQ(gate.enter("h:80", loop), Turn::Lead);
    gate.lookupEnded("h:80", "");
    gate.lookupEnded("never-entered:80", "");
    EXPECT_TRUE(loop.heard.empty());
    EXPECT_EQ(gate.enter("h:80", loop), Turn::Go);
}

} // namespace
} // namespace dlrate
