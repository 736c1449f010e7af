/*
 * Feeds argument lists to parseOptions and checks which alternative of the returned CommandLine
 * comes back: Options, Error, a help request or a version request. Each test walks a table, and a
 * helper may first flatten the result to one string, refusal for the outcome and shape for the
 * transfer settings, so that a row needs only its arguments and one expected text. The last two
 * tests fix the usage text and the quoting that option errors apply to the words they repeat.
 * Argument lists hold only the words after the program name.
 */
#include <gtest/gtest.h>

#include "cli/options.h"
#include "support/quote.h"

namespace dlrate {
namespace {

using Args = std::vector<std::string>;

// One command line and what must come out of it. Rows fill the fields by position, and the two
// profile paths are neighbours of the same type, so swapping them would still compile and only
// fail at run time.
struct Accepted {
    Args args;
    std::string cpuprofile, memprofile;
    bool quiet;
    // What is left once the options end, in the order given, words that begin with a dash
    // included.
    Args urls;
};

// A single and a double dash mean the same, and a repeated option keeps its last value: -quiet=0
// followed by -quiet=True is quiet. The first "--" ends the options and is dropped, while a second
// one is an ordinary word, so -quiet -- -- u leaves the URLs "--" and "u". A lone "-" and an empty
// word also end the options, but they stay in the list as URLs.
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
        // The result needs a name of its own because got points into it for the rest of the loop
        // body.
        CommandLine parsed = parseOptions(row.args);
        const Options* got = std::get_if<Options>(&parsed);
        // ASSERT leaves the whole test here, since the checks below would read through a null
        // pointer; the EXPECT lines let the remaining rows run.
        ASSERT_NE(got, nullptr) << testing::PrintToString(row.args);
        EXPECT_EQ(got->cpuprofile, row.cpuprofile) << testing::PrintToString(row.args);
        EXPECT_EQ(got->memprofile, row.memprofile) << testing::PrintToString(row.args);
        EXPECT_EQ(got->beQuiet, row.quiet) << testing::PrintToString(row.args);
        EXPECT_EQ(got->urls, row.urls) << testing::PrintToString(row.args);
    }
}

// A command line and the text refusal must give for it. The markers of that helper are allowed
// too, so the table also holds version requests and one command line that simply parses.
struct Refused {
    Args args;
    std::string error; // empty: a help request
};

// The error line, "" for a help request, "(version)" for a version request, "(run)" when the
// command line parsed.
std::string refusal(const Args& args) {
    // The result holds one alternative at a time, so the order of the checks does not matter. No
    // error text in the table starts with a parenthesis, which keeps the markers apart from real
    // errors.
    CommandLine parsed = parseOptions(args);
    if (std::holds_alternative<HelpRequest>(parsed)) return "";
    if (std::holds_alternative<VersionRequest>(parsed)) return "(version)";
    // The text is copied into the returned string before parsed goes out of scope.
    if (const Error* error = std::get_if<Error>(&parsed)) return error->text;
    return "(run)";
}

// Undefined and incomplete options are named with one dash however they were typed, so --verbose=3
// is reported as -verbose, but a malformed word is repeated as it stands. A version request is
// answered only after the other options have been read: -version -x reports the unknown -x, and
// -version=false takes the request back.
TEST(Options, RefusedCommandLines) {
    // Several rows sit right at a limit: ports 0 and 65536 lie just outside the range, and
    // 9223372036854775808 is one more than a signed 64-bit integer holds, which gives "value out
    // of range" instead of "parse error". The header with a NUL in it is built with its length, 6,
    // because a string made from the bare literal would end at the NUL and lose the very byte
    // under test.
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
        {{"-connect-timeout=5x"}, "invalid value \"5x\" for flag -connect-timeout: parse error"},
        {{"-max-time", "-1s"}, "invalid value \"-1s\" for flag -max-time: parse error"},
        {{"-head-timeout="}, "invalid value \"\" for flag -head-timeout: parse error"},
        {{"-stall-timeout"}, "flag needs an argument: -stall-timeout"},
        {{"-parallel", "-1"}, "invalid value \"-1\" for flag -parallel: parse error"},
        {{"-parallel=1.5"}, "invalid value \"1.5\" for flag -parallel: parse error"},
        {{"-parallel="}, "invalid value \"\" for flag -parallel: parse error"},
        {{"-parallel=9223372036854775808"},
         "invalid value \"9223372036854775808\" for flag -parallel: value out of range"},
        // A refused header is never repeated: it may carry a token.
        {{"-header", "X Y: secret"},
         "invalid value for flag -header: the header name is not a token"},
        {{"-header=X: a\r\nB: c"},
         "invalid value for flag -header: a header may not hold CR, LF or NUL"},
        {{"-header", std::string("X: a\0b", 6)},
         "invalid value for flag -header: a header may not hold CR, LF or NUL"},
        {{"-header=secret"}, "invalid value for flag -header: want \"Name: value\""},
        {{"-header=: secret"}, "invalid value for flag -header: the header name is empty"},
        {{"-resolve=h:80"}, "invalid value \"h:80\" for flag -resolve: want HOST:PORT:ADDRESS"},
        {{"-resolve=:80:1.2.3.4"},
         "invalid value \":80:1.2.3.4\" for flag -resolve: want HOST:PORT:ADDRESS"},
        {{"-resolve=h:0:1.2.3.4"},
         "invalid value \"h:0:1.2.3.4\" for flag -resolve: the port must be a number from 1 to "
         "65535"},
        {{"-resolve=h:65536:1.2.3.4"},
         "invalid value \"h:65536:1.2.3.4\" for flag -resolve: the port must be a number from 1 to "
         "65535"},
        {{"-resolve=h:80:::1"},
         "invalid value \"h:80:::1\" for flag -resolve: the address must be an IPv4 address or an "
         "IPv6 address in brackets"},
        {{"-resolve=h:80:example.com"},
         "invalid value \"h:80:example.com\" for flag -resolve: the address must be an IPv4 "
         "address or an IPv6 address in brackets"},
        {{"-gzip=maybe"}, "invalid boolean value \"maybe\" for -gzip: parse error"},
        {{"-version"}, "(version)"},
        {{"-quiet", "--version", "u"}, "(version)"},
        {{"-version", "-x"}, "flag provided but not defined: -x"},
        {{"-version=false", "u"}, "(run)"},
    };
    for (const auto& row : rows) {
        // EXPECT keeps going after a mismatch, so one run lists each row that differs.
        EXPECT_EQ(refusal(row.args), row.error) << testing::PrintToString(row.args);
    }
}

// The options that shape transfers, in a few words.
std::string shape(const Options& o) {
    // Prints whole milliseconds: 30 s is 30000000000 ns, divided by 1000000 gives "30000ms". The
    // division drops the remainder, so rows that use this text cannot tell apart limits that
    // differ by less than a millisecond.
    auto seconds = [](std::chrono::nanoseconds d) {
        return std::to_string(d.count() / 1000000) + "ms";
    };
    std::string inputs;
    // The comma depends on the text built so far, so the first file gets none: b.txt, - and a.txt
    // become "b.txt,-,a.txt".
    for (const auto& file : o.inputs) inputs += (inputs.empty() ? "" : ",") + file;
    // Switches print as 1 or 0. The address family prints as its number, and the rows fix those
    // numbers: 0 with neither option, 1 after -4, 2 after -6. Reordering the values behind it
    // would therefore fail this test.
    std::string text = "input=" + inputs + " keep=" + std::to_string(o.keepGoing) +
                       " fail=" + std::to_string(o.fail) + " gzip=" + std::to_string(o.gzip) +
                       " ip=" + std::to_string(static_cast<int>(o.ipFamily)) +
                       " connect=" + seconds(o.connectTimeout) + " head=" + seconds(o.headTimeout) +
                       " stall=" + seconds(o.stallTimeout) + " max=" + seconds(o.maxTime);
    // The settings from here on appear only when they are set, which keeps them out of the rows
    // that do not use them. A -parallel of 0 leaves no trace, so -parallel=7 followed by -parallel
    // 0 must read like the plain command line.
    if (o.parallel != 0) text += " parallel=" + std::to_string(o.parallel);
    for (const auto& r : o.resolve) text += " resolve=" + r;
    for (const auto& h : o.headers) text += " header=" + h;
    return text;
}

// Repeating an option works in two ways here. -input, -resolve and -header collect their values in
// order, whereas -parallel and the pair -4 and -6 keep what came last, and -6=false after -6 goes
// back to no preference. A time limit of 0 needs no unit, and a header may have an empty value, as
// in "Accept:".
TEST(Options, TransferOptions) {
    // The defaults: gzip on, 30 s to connect, no other limit. Some rows append to this text and
    // others spell it out, so a changed default has to be changed in both places.
    const std::string plain =
        "input= keep=0 fail=0 gzip=1 ip=0 connect=30000ms head=0ms stall=0ms max=0ms";
    // One row per line reads as a table.
    // clang-format off
    const std::pair<Args, std::string> rows[] = {
        {{"u"}, plain},
        {{"-input", "-", "u"}, "input=- keep=0 fail=0 gzip=1 ip=0 connect=30000ms head=0ms stall=0ms max=0ms"},
        {{"-input", "b.txt", "--input=-", "-input=a.txt"}, "input=b.txt,-,a.txt keep=0 fail=0 gzip=1 ip=0 connect=30000ms head=0ms stall=0ms max=0ms"}, // in order
        {{"-keep-going", "-fail", "-gzip=false"}, "input= keep=1 fail=1 gzip=0 ip=0 connect=30000ms head=0ms stall=0ms max=0ms"},
        {{"-4"}, "input= keep=0 fail=0 gzip=1 ip=1 connect=30000ms head=0ms stall=0ms max=0ms"},
        {{"-4", "-6"}, "input= keep=0 fail=0 gzip=1 ip=2 connect=30000ms head=0ms stall=0ms max=0ms"}, // the last counts
        {{"-6", "-6=false"}, plain},
        {{"-connect-timeout", "500ms", "-head-timeout=2s", "-stall-timeout", "1m30s", "-max-time=0"},
         "input= keep=0 fail=0 gzip=1 ip=0 connect=500ms head=2000ms stall=90000ms max=0ms"},
        {{"-resolve", "cdn.example:443:127.0.0.2", "-resolve=cdn.example:80:[::1]"},
         plain + " resolve=cdn.example:443:127.0.0.2 resolve=cdn.example:80:[::1]"},
        {{"-header", "X-Token: a:b", "--header=Accept:"}, plain + " header=X-Token: a:b header=Accept:"},
        {{"-parallel", "50", "-parallel=9223372036854775807"}, plain + " parallel=9223372036854775807"},
        {{"-parallel=7", "-parallel", "0"}, plain},
    };
    // clang-format on
    for (const auto& [args, want] : rows) {
        CommandLine parsed = parseOptions(args);
        const Options* got = std::get_if<Options>(&parsed);
        // Stops before shape would be handed a null pointer's target.
        ASSERT_NE(got, nullptr) << testing::PrintToString(args);
        EXPECT_EQ(shape(*got), want) << testing::PrintToString(args);
    }
}

// The argument is the program's name as it appears in the first line. Names sort with digits
// before letters, so -4 and -6 lead the list. Longer names put their help on a second line after
// four spaces and a tab, and options that take a value show a word for it after the name. The
// comparison covers the whole text, so adding, renaming or rewording an option means editing this
// string at the right place in the order.
TEST(Options, UsageTextListsOptionsInNameOrder) {
    // Short names keep their help on the same line; defaults that are not zero are shown.
    EXPECT_EQ(usageText("./dlrate"),
              "Usage of ./dlrate:\n"
              "  -4\tuse only IPv4 addresses\n"
              "  -6\tuse only IPv6 addresses\n"
              "  -cacert FILE\n"
              "    \ttrust the CA certificates in file too, besides the system's (repeatable)\n"
              "  -connect-timeout duration\n"
              "    \tlimit on name lookup, connect and TLS handshake together (default 30s)\n"
              "  -cpuprofile string\n"
              "    \twrite cpu profile to file\n"
              "  -events string\n"
              "    \twrite what happens during the run to file, as JSON Lines\n"
              "  -fail\n"
              "    \tcount a final response status outside 200-299 as a failed transfer\n"
              "  -gzip\n"
              "    \task for gzip and count the decoded bytes (default true)\n"
              "  -head-timeout duration\n"
              "    \tlimit on the wait for the response head once the request is sent\n"
              "  -header value\n"
              "    \tone more request header, \"Name: value\" (repeatable; never printed)\n"
              "  -http3\n"
              "    \tfetch https URLs over HTTP/3 only (QUIC; TLS 1.3); http URLs stay HTTP/1.1\n"
              "  -input string\n"
              "    \tread more URLs from file, one per line (- for standard input; repeatable)\n"
              "  -keep-going\n"
              "    \tlet a failure before the response head end only its own transfer\n"
              "  -live\n"
              "    \tshow the run's progress in one status line on standard error\n"
              "  -location\n"
              "    \tfollow redirects and measure the final response (-header values go only to "
              "the first URL's origin)\n"
              "  -max-redirects int\n"
              "    \twith -location, follow at most N redirects (default 10)\n"
              "  -max-time duration\n"
              "    \tlimit on one whole transfer\n"
              "  -memprofile string\n"
              "    \twrite memory profile to file\n"
              "  -parallel int\n"
              "    \tstart at most N transfers at once, the others in order as transfers end (each "
              "announced as it starts); 0: all at once\n"
              "  -quiet\n"
              "    \tdon't show progress\n"
              "  -resolve value\n"
              "    \tconnect to ADDRESS for HOST:PORT, given as HOST:PORT:ADDRESS (repeatable)\n"
              "  -stall-timeout duration\n"
              "    \tfail a body that delivers no byte for this long\n"
              "  -version\n"
              "    \tprint the versions of dlrate and its libraries, then exit\n"
              "  -why\n"
              "    \tsay on standard error why each failed transfer failed, naming its index and "
              "URL (always on with -keep-going or -fail)\n");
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
