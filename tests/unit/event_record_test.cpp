#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "events/event_record.h"

namespace dlrate {
namespace {

// The events in the file at `path`, in order.
std::vector<nlohmann::json> eventsIn(const char* path) {
    std::vector<nlohmann::json> events;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) events.push_back(nlohmann::json::parse(line));
    return events;
}

TEST(EventRecord, EachReportIsOneEventAndNothingFollowsTheFinish) {
    char path[] = "/tmp/dlrate-record-XXXXXX";
    close(mkstemp(path));
    auto log = EventLog::create(path);
    ASSERT_TRUE(log.ok()) << log.error().text;
    EventRecord record(log->get());
    EXPECT_TRUE(record.keepsRecord());
    const std::vector<std::string> addresses = {"192.0.2.7"};
    record.started(1, "http://h.test/");
    record.resolved(1, {"h.test", addresses, 10, false, ""});
    record.connected(1, {1, "192.0.2.7", 80, "192.0.2.1", 4000, false, -1, "1.1", "", ""});
    record.redirected(1, {1, 301, "http://h.test/b", 20});
    record.headCame(1, {200, "1.1", 5, ""});
    record.progressed(1, 1, 5);
    EndFacts end;
    end.index = 1;
    end.bytes = 5;
    record.ended(end);
    record.finished({false, 0, 1, 0, 30});
    record.progressed(1, 2, 6); // after the last line: not written
    record.finished({true, 1, 1, 0, 40});

    std::vector<std::string> kinds;
    for (const auto& event : eventsIn(path)) kinds.push_back(event["event"]);
    unlink(path);
    EXPECT_EQ(kinds, (std::vector<std::string>{"start", "resolved", "connected", "redirect", "head",
                                               "progress", "end", "finish"}));
}

TEST(EventRecord, WithoutAFileNothingIsGatheredOrWritten) {
    EventRecord record(nullptr);
    EXPECT_FALSE(record.keepsRecord());
    EXPECT_FALSE(TransferObserver::none().keepsRecord());
    // Every report is taken and dropped; none needs a file.
    record.started(1, "http://h.test/");
    record.progressed(1, 1, 5);
    record.ended(EndFacts{});
    record.finished({});
}

} // namespace
} // namespace dlrate
