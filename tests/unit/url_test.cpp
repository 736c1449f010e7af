#include <gtest/gtest.h>

#include "http/planned_request.h"
#include "http/url.h"

namespace dlrate {
namespace {

// Plans without any proxy variables in force.
Result<PlannedRequest> plan(const URL& url) {
    static const ProxySelector direct(ProxyEnvironment{});
    return planRequest(url, direct);
}

// How an argument is printed, whether it parses or not.
std::string shown(const std::string& raw) {
    auto url = parseURL(raw);
    return url ? url->display : displayUnparsed(raw);
}

struct Sent {
    const char* raw;
    const char* connectURL;
    const char* target;
    const char* hostHeader;
};

TEST(URLRules, WhatAcceptedURLsSend) {
    // One row per line reads as a table.
    // clang-format off
    const Sent rows[] = {
        {"http://example.com", "http://example.com:80/", "/", "example.com"},
        {"http://example.com/", "http://example.com:80/", "/", "example.com"},
        {"HTTP://Example.COM/A", "http://Example.COM:80/", "/A", "Example.COM"},
        {"https://h/a/b?x=1&y=2", "https://h:443/", "/a/b?x=1&y=2", "h"},
        {"http://h:8080/p", "http://h:8080/", "/p", "h:8080"},
        {"http://h:80/p", "http://h:80/", "/p", "h:80"},      // a written port shows in Host
        {"http://h:/p", "http://h:80/", "/p", "h"},           // an empty port does not
        {"http://h/p#frag", "http://h:80/", "/p", "h"},       // the fragment is never sent
        {"http://h/p?#frag", "http://h:80/", "/p?", "h"},
        {"http://h?", "http://h:80/", "/?", "h"},
        {"http://h/a%20b", "http://h:80/", "/a%20b", "h"},    // valid escapes kept as written
        {"http://h/a%2Fb", "http://h:80/", "/a%2Fb", "h"},
        {"http://h/a b", "http://h:80/", "/a%20b", "h"},      // a space never reaches the wire
        {"http://h/a b%2F", "http://h:80/", "/a%20b/", "h"},  // re-escaped from the decoded path
        {"http://h/caf\xC3\xA9", "http://h:80/", "/caf%C3%A9", "h"},
        {"http://h/a?q=a b", "http://h:80/", "/a?q=a%20b", "h"},
        {"http://h/a?q=%0D%0A", "http://h:80/", "/a?q=%0D%0A", "h"}, // stays encoded
        {"http://h/!*'()", "http://h:80/", "/!*'()", "h"},
        {"http://user:pw@h/p", "http://h:80/", "/p", "h"},    // user information is not sent
        {"http://[::1]:8080/x", "http://[::1]:8080/", "/x", "[::1]:8080"},
        {"http://[::1]/x", "http://[::1]:80/", "/x", "[::1]"},
        {"http://[fe80::1%25eth0]:81/", "http://[fe80::1%25eth0]:81/", "/", "[fe80::1]:81"},
        {"http://%C3%A9.example/", "http://xn--9ca.example:80/", "/", "xn--9ca.example"},
        {"http://b\xC3\xBC" "cher.example:81/", "http://xn--bcher-kva.example:81/", "/",
         "xn--bcher-kva.example:81"},
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/", "/", "127.0.0.1:1"},
    };
    // clang-format on
    for (const auto& row : rows) {
        auto url = parseURL(row.raw);
        ASSERT_TRUE(url.ok()) << row.raw << ": " << url.error().text;
        auto form = plan(*url);
        ASSERT_TRUE(form.ok()) << row.raw << ": " << form.error().text;
        EXPECT_EQ(form->connectURL, row.connectURL) << row.raw;
        EXPECT_EQ(form->target, row.target) << row.raw;
        EXPECT_EQ(form->hostHeader, row.hostHeader) << row.raw;
    }
}

struct Refused {
    const char* raw;
    const char* error;
};

TEST(URLRules, ParseErrors) {
    // One row per line reads as a table.
    // clang-format off
    const Refused rows[] = {
        {"http://h/\r\nX: y", "parse \"http://h/\\r\\nX: y\": net/url: invalid control character in URL"},
        {"http://h/\x7f", "parse \"http://h/\\x7f\": net/url: invalid control character in URL"},
        {"http://h/a\tb", "parse \"http://h/a\\tb\": net/url: invalid control character in URL"},
        {"://h/", "parse \"://h/\": missing protocol scheme"},
        {"10.0.0.1:80/x", "parse \"10.0.0.1:80/x\": first path segment in URL cannot contain colon"},
        {"my_host:80/x", "parse \"my_host:80/x\": first path segment in URL cannot contain colon"},
        {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
        {"http://h/%4", "parse \"http://h/%4\": invalid URL escape \"%4\""},
        {"http://h/x#%g", "parse \"http://h/x#%g\": invalid URL escape \"%g\""},
        {"http://h h/", "parse \"http://h h/\": invalid character \" \" in host name"},
        {"http://h{/", "parse \"http://h{/\": invalid character \"{\" in host name"},
        {"http://%41/", "parse \"http://%41/\": invalid URL escape \"%41\""},
        {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
        {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
        {"http://h:8o/", "parse \"http://h:8o/\": invalid port \":8o\" after host"},
        {"http://h:-1/", "parse \"http://h:-1/\": invalid port \":-1\" after host"},
        {"http://us er@h/", "parse \"http://us er@h/\": net/url: invalid userinfo"},
        {"http://u%zz@h/", "parse \"http://u%zz@h/\": invalid URL escape \"%zz\""},
    };
    // clang-format on
    for (const auto& row : rows) {
        auto url = parseURL(row.raw);
        ASSERT_FALSE(url.ok()) << row.raw;
        EXPECT_EQ(url.error().text, row.error) << row.raw;
    }
    auto withNul = parseURL(std::string("http://h/\0x", 11));
    ASSERT_FALSE(withNul.ok());
    EXPECT_EQ(withNul.error().text,
              "parse \"http://h/\\x00x\": net/url: invalid control character in URL");
}

TEST(URLRules, RoundTripErrorsBeforeTheNetwork) {
    // One row per line reads as a table.
    // clang-format off
    const Refused rows[] = {
        {"example.com/path", "unsupported protocol scheme \"\""},
        {"ftp://h/", "unsupported protocol scheme \"ftp\""},
        {"*", "unsupported protocol scheme \"\""},
        {"http:///path", "http: no Host in request URL"},
        {"http:opaque/x", "http: no Host in request URL"},
        {"http://u:p@/x", "http: no Host in request URL"},
        {"http://:80/x", "http: no Host in request URL"},
        {"http://[]:80/x", "http: no Host in request URL"},
        {"http://a<b/", "http: invalid Host header"},
        {"http://a\xC2\xA0" "b/", "idna: invalid host name \"a\\u00a0b\""}, // NBSP maps to a space
        {"http://\xC2\xAD\xC2\xAD/", "idna: invalid host name \"\\u00ad\\u00ad\""}, // to nothing
    };
    // clang-format on
    for (const auto& row : rows) {
        auto url = parseURL(row.raw);
        ASSERT_TRUE(url.ok()) << row.raw << ": " << url.error().text;
        auto form = plan(*url);
        ASSERT_FALSE(form.ok()) << row.raw;
        EXPECT_EQ(form.error().text, row.error) << row.raw;
    }
}

TEST(URLRules, PasswordsAreHiddenWhenPrinted) {
    // One row per line reads as a table.
    // clang-format off
    const std::pair<const char*, const char*> rows[] = {
        {"http://user:secret@h/p", "http://user:xxxxx@h/p"},
        {"http://user:@h/", "http://user:xxxxx@h/"},
        {"http://user@h/", "http://user@h/"},
        {"http://a:b@c:d@h/", "http://a:xxxxx@h/"},
        {"http://h/p?u=a:b@c", "http://h/p?u=a:b@c"},
        {"http://h/p#a:b@c", "http://h/p#a:b@c"},
        {"http://u:p w@h/", "http://u:xxxxx@h/"}, // also when the URL does not parse
        // A password typed with a reserved character does not parse; it is hidden all the same.
        {"http://user:Pa/ssW0rd@host/x", "http://user:xxxxx@host/x"},
        {"http://user:Pa?ss@host/x?q", "http://user:xxxxx@host/x?q"},
        {"http://user:Pa#ss@host:1/x#f", "http://user:xxxxx@host:1/x#f"},
        {"https://user:a/b?c#d@host", "https://user:xxxxx@host"},
        {"http://user:Pa/ss@host/x@y", "http://user:xxxxx@host/x@y"},
        {"//u:pw@h/x", "//u:xxxxx@h/x"},
        // Blanks or junk before the URL make it fail to parse, and hide nothing.
        {" http://user:s3cret@127.0.0.1:1/", " http://user:xxxxx@127.0.0.1:1/"},
        {"\thttp://user:s3cret@h/", "%09http://user:xxxxx@h/"},
        {"<http://user:s3cret@h/>", "<http://user:xxxxx@h/>"},
        {"http:user:s3cret@h/p", "http:xxxxx@h/p"},   // parses, as an opaque URL
        {"user:s3cret@h", "user:xxxxx@h"},
        {"http:u:pw@h//x", "http:xxxxx@h//x"},
        {"not a url", "not a url"},
    };
    // clang-format on
    for (const auto& [raw, printed] : rows) EXPECT_EQ(shown(raw), printed) << raw;
}

TEST(URLRules, PrintedURLsCannotBreakLines) {
    // One row per line reads as a table.
    // clang-format off
    const std::pair<std::string, std::string> rows[] = {
        {"http://h/a\r\ntime = 1s", "http://h/a%0D%0Atime = 1s"},
        {"http://h/\x7f\x01", "http://h/%7F%01"},
        {std::string("http://h/\0x", 11), "http://h/%00x"},
        {"http://u:pw@h/\n", "http://u:xxxxx@h/%0A"},
        {"http://h/caf\xC3\xA9 x", "http://h/caf\xC3\xA9 x"}, // only control bytes change
    };
    // clang-format on
    for (const auto& [raw, printed] : rows) EXPECT_EQ(shown(raw), printed) << raw;
}

} // namespace
} // namespace dlrate
