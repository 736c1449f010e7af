#include <gtest/gtest.h>

#include "cli/options.h"
#include "support/quote.h"

namespace dlrate {
namespace {

using Args = std::vector<std::string>;

struct Accepted {
    Args args;
    std::string cpuprofile, memprofile;
    bool quiet;
    Args urls;
};

TEST(Options, AcceptedCommandLines) {
    const Accepted rows[] = {
        {{}, "", "", false, {}},
        {{"http://a/"}, "", "", false, {"http://a/"}},
        {{"-quiet", "u"}, "", "", true, {"u"}},
        {{"--quiet", "u"}, "", "", true, {"u"}},
        {{"-quiet=false", "u"}, "", "", false, {"u"}},
        {{"-quiet", "false"}, "", "", true, {"false"}}, // a switch never takes the next argument
        {{"-quiet=T"}, "", "", true, {}},
        {{"-quiet=0", "-quiet=True"}, "", "", true, {}},
        {{"-cpuprofile", "c.prof", "u"}, "c.prof", "", false, {"u"}},
        {{"-cpuprofile=c.prof"}, "c.prof", "", false, {}},
        {{"--memprofile=m.prof", "u"}, "", "m.prof", false, {"u"}},
        {{"-cpuprofile", "-quiet"}, "-quiet", "", false, {}}, // the next argument, dash or not
        {{"-cpuprofile="}, "", "", false, {}},
        {{"-cpuprofile=a", "-cpuprofile=b"}, "b", "", false, {}}, // the last one counts
        {{"-cpuprofile=a=b"}, "a=b", "", false, {}},
        {{"u", "-quiet"}, "", "", false, {"u", "-quiet"}}, // options end at the first URL
        {{"--", "-quiet"}, "", "", false, {"-quiet"}},
        {{"-quiet", "--", "--", "u"}, "", "", true, {"--", "u"}},
        {{"-", "-quiet"}, "", "", false, {"-", "-quiet"}},
        {{"", "-quiet"}, "", "", false, {"", "-quiet"}},
    };
    for (const auto& row : rows) {
        CommandLine parsed = parseOptions(row.args);
        const Options* got = std::get_if<Options>(&parsed);
        ASSERT_NE(got, nullptr) << testing::PrintToString(row.args);
        EXPECT_EQ(got->cpuprofile, row.cpuprofile) << testing::PrintToString(row.args);
        EXPECT_EQ(got->memprofile, row.memprofile) << testing::PrintToString(row.args);
        EXPECT_EQ(got->beQuiet, row.quiet) << testing::PrintToString(row.args);
        EXPECT_EQ(got->urls, row.urls) << testing::PrintToString(row.args);
    }
}

struct Refused {
    Args args;
    std::string error; // empty: a help request
};

// The error line, "" for a help request, "(run)" when the command line parsed.
std::string refusal(const Args& args) {
    CommandLine parsed = parseOptions(args);
    if (std::holds_alternative<HelpRequest>(parsed)) return "";
    if (const Error* error = std::get_if<Error>(&parsed)) return error->text;
    return "(run)";
}

TEST(Options, RefusedCommandLines) {
    const Refused rows[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"--verbose=3", "u"}, "flag provided but not defined: -verbose"},
        {{"-Quiet"}, "flag provided but not defined: -Quiet"},
        {{"-cpuprofile"}, "flag needs an argument: -cpuprofile"},
        {{"-quiet", "--memprofile"}, "flag needs an argument: -memprofile"},
        {{"-quiet="}, "invalid boolean value \"\" for -quiet: parse error"},
        {{"-quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error"},
        {{"-quiet=a\"b\\"}, "invalid boolean value \"a\\\"b\\\\\" for -quiet: parse error"},
        {{"-quiet=\x01\n"}, "invalid boolean value \"\\x01\\n\" for -quiet: parse error"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"-help=1", "u"}, ""},
        {{"-quiet", "-h", "u"}, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(refusal(row.args), row.error) << testing::PrintToString(row.args);
    }
}

TEST(Options, UsageTextListsOptionsInNameOrder) {
    EXPECT_EQ(usageText("./dlrate"), "Usage of ./dlrate:\n"
                                     "  -cpuprofile string\n"
                                     "    \twrite cpu profile to file\n"
                                     "  -memprofile string\n"
                                     "    \twrite memory profile to file\n"
                                     "  -quiet\n"
                                     "    \tdon't show progress\n");
}

TEST(Quote, EscapesLikeOptionErrorsShowWords) {
    const std::pair<std::string, std::string> rows[] = {
        {"", "\"\""},
        {"plain word", "\"plain word\""},
        {"tab\there", "\"tab\\there\""},
        {"\a\b\f\r\v\x7f", "\"\\a\\b\\f\\r\\v\\x7f\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},           // printable non-ASCII stays
        {"\xC2\xA0", "\"\\u00a0\""},                  // no-break space is not printable
        {"\xC2\x85", "\"\\u0085\""},                  // C1 control
        {"\xFF", "\"\\xff\""},                        // invalid UTF-8
        {"\xC3", "\"\\xc3\""},                        // cut short
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}, // emoji is printable
        {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},      // tag character
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(quoteText(in), want) << in;
}

} // namespace
} // namespace dlrate
