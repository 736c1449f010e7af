#include <cerrno>
#include <error.h>
#include <gtest/gtest.h>
#include <new>
#include <protozero/pbf_reader.hpp>

#include "profile/heap_profile.h"
#include "profile/pprof.h"
#include "profile/symbols.h"
#include "support/fatal.h"

namespace dlrate {
namespace {

TEST(HeapProfile, ScalingToEstimates) {
    struct Row {
        int64_t objects, bytes, wantObjects, wantBytes;
    };
    const Row rows[] = {
        {0, 0, 0, 0},
        {3, 0, 3, 0}, // a zero in the pair: left as it is
        {0, 7, 0, 7},
        {1, 524288, 1, 829411},         // a = period: factor 1 / (1 - 1/e)
        {10, 40960, 1285, 5263386},     // small objects: each sample stands for many
        {2, 1073741824, 2, 1073741824}, // huge objects are always sampled
    };
    for (const Row& r : rows) {
        auto [objects, bytes] = scaleHeapSample(r.objects, r.bytes);
        EXPECT_EQ(objects, r.wantObjects) << r.objects << " " << r.bytes;
        EXPECT_EQ(bytes, r.wantBytes) << r.objects << " " << r.bytes;
    }
}

TEST(HeapProfile, ReadsTheAllocatorsDump) {
    const std::string dump = "heap_v2/524288\n"
                             "  t*: 3: 1572864 [5: 2621440]\n"
                             "  t0: 3: 1572864 [5: 2621440]\n"
                             "@ 0x1001 0x2002 0x3003\n"
                             "  t*: 2: 1048576 [4: 2097152]\n"
                             "  t0: 2: 1048576 [4: 2097152]\n"
                             "@ 0x4004\n"
                             "  t*: 0: 0 [1: 524288]\n"
                             "\n"
                             "MAPPED_LIBRARIES:\n"
                             "00400000-00401000 r-xp 00000000 fe:00 1 /bin/x\n";
    Symbolizer symbols;
    auto profile = heapProfileFromDump(dump, symbols);
    ASSERT_TRUE(profile.ok()) << profile.error().text;
    EXPECT_EQ(profile->period, 524288);
    EXPECT_EQ(profile->periodType.type, "space");
    ASSERT_EQ(profile->samples.size(), 2u);
    const ProfileSample& first = profile->samples[0];
    EXPECT_EQ(first.stack, (std::vector<uint64_t>{0x1000, 0x2001, 0x3002})); // into the calls
    auto [ao, ab] = scaleHeapSample(4, 2097152);
    auto [io, ib] = scaleHeapSample(2, 1048576);
    EXPECT_EQ(first.values, (std::vector<int64_t>{ao, ab, io, ib}));
    EXPECT_EQ(first.numLabels, (std::vector<std::pair<std::string, int64_t>>{{"bytes", 524288}}));
    const ProfileSample& freed = profile->samples[1];
    EXPECT_EQ(freed.values[2], 0); // all freed, still listed
    EXPECT_GT(freed.values[0], 0);

    EXPECT_FALSE(heapProfileFromDump("heap_v1/x\n", symbols).ok());
}

TEST(Pprof, EncodesTheProfileMessage) {
    ProfileData data;
    data.sampleTypes = {{"samples", "count"}, {"cpu", "nanoseconds"}};
    data.periodType = {"cpu", "nanoseconds"};
    data.period = 10000000;
    data.timeNanos = 1700000000000000000;
    data.durationNanos = 2500000000;
    // A real address of this test, so that it resolves to a named function.
    auto self = reinterpret_cast<uint64_t>(&encodeProfile);
    data.samples = {{{self, self + 1}, {3, 30000000}, {}}, {{self}, {1, 10000000}, {}}};
    Symbolizer symbols;
    std::string encoded = encodeProfile(data, symbols);

    protozero::pbf_reader message(encoded);
    std::vector<std::string> strings;
    int sampleTypes = 0, samples = 0, locations = 0, functions = 0;
    int64_t period = 0, time = 0, duration = 0;
    while (message.next()) {
        switch (message.tag()) {
        case 1: sampleTypes++, message.skip(); break;
        case 2: samples++, message.skip(); break;
        case 4: locations++, message.skip(); break;
        case 5: functions++, message.skip(); break;
        case 6: strings.push_back(message.get_string()); break;
        case 9: time = message.get_int64(); break;
        case 10: duration = message.get_int64(); break;
        case 12: period = message.get_int64(); break;
        default: message.skip();
        }
    }
    EXPECT_EQ(sampleTypes, 2);
    EXPECT_EQ(samples, 2);
    EXPECT_EQ(locations, 2); // one per distinct address
    EXPECT_GE(functions, 1);
    EXPECT_EQ(period, 10000000);
    EXPECT_EQ(time, 1700000000000000000);
    EXPECT_EQ(duration, 2500000000);
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings[0], "");
    auto named = [](const std::string& s) { return s.rfind("dlrate::encodeProfile", 0) == 0; };
    EXPECT_NE(std::find_if(strings.begin(), strings.end(), named), strings.end()); // demangled
}

// libdw reports a failed allocation of its own through error(3), whose line has no time stamp.
// In the tool, a fatal error(3) from any library is the fatal stop, running out of memory goes
// through the new handler (which says what could not be done), and a warning prints nothing.
TEST(LibraryErrors, AreFatalStopsOrNothing) {
    struct Row {
        int status, errnum;
        bool newHandler;
        int wantStatus;
        const char* wantStderr; // extended regular expression
    };
    const std::string stamp = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    const Row rows[] = {
        {1, ENOMEM, false, 1, "libdw: Cannot allocate memory\n$"},
        {1, ENOMEM, true, 1, "what was being done: out of memory\n$"},
        {1, EIO, true, 1, "libdw: Input/output error\n$"},
        {1, 0, false, 1, "libdw\n$"},
        {0, ENOMEM, false, 0, "^$"},
    };
    for (const Row& r : rows) {
        std::string want = r.wantStatus == 0 ? r.wantStderr : stamp + r.wantStderr;
        EXPECT_EXIT(
            {
                if (r.newHandler)
                    std::set_new_handler([] { fatalStop("what was being done: out of memory"); });
                error(r.status, r.errnum, "%s", "libdw");
                exit(0);
            },
            testing::ExitedWithCode(r.wantStatus), want)
            << r.status << " " << r.errnum;
    }
}

} // namespace
} // namespace dlrate
