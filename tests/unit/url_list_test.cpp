#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cli/url_list.h"

namespace dlrate {
namespace {

class URLList : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dlrate-url-list-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string& text) {
        path_ = dir_ + "/urls.txt";
        std::ofstream(path_, std::ios::binary) << text;
        return path_;
    }
    std::string dir_, path_;
};

TEST_F(URLList, OneURLPerLineBlanksAndCommentsSkipped) {
    std::vector<std::string> urls = {"http://first/"};
    auto read = appendURLList(write("  http://a/x \r\n\n# a comment\n\t\n  # indented comment\n"
                                    "http://b/?q=a#f\nhttp://c/"),
                              urls);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(urls, (std::vector<std::string>{"http://first/", "http://a/x", "http://b/?q=a#f",
                                              "http://c/"}));
}

TEST(URLText, ByteOrderMarkAtTheStartIsSkipped) {
    // One row per line reads as a table.
    // clang-format off
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"\xEF\xBB\xBF# urls\nhttp://127.0.0.1:9/\n", {"http://127.0.0.1:9/"}},
        {"\xEF\xBB\xBFhttp://a/\r\n", {"http://a/"}},
        {"\xEF\xBB\xBF", {}},
        {"http://a/\n\xEF\xBB\xBFhttp://b/", {"http://a/", "\xEF\xBB\xBFhttp://b/"}}, // only at the start
    };
    // clang-format on
    for (const auto& [text, want] : rows) {
        std::vector<std::string> urls;
        appendURLText(text, urls);
        EXPECT_EQ(urls, want) << text;
    }
}

// A "#" after a blank starts a comment; one inside a URL is its fragment.
TEST(URLText, CommentsAfterTheURL) {
    // clang-format off
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"http://a/ # mirror in Berlin\n", {"http://a/"}},
        {"http://a/\t# after a tab\n", {"http://a/"}},
        {"  http://a/x   #note  \r\n", {"http://a/x"}},
        {"http://a/#frag\n", {"http://a/#frag"}},
        {"http://a/#frag # note # more\n", {"http://a/#frag"}},
        {"http://a/?q=1#x#y\n", {"http://a/?q=1#x#y"}},
        {"#http://a/\n  # indented\n", {}},
        {"http://a/ #\nhttp://b/", {"http://a/", "http://b/"}},
    };
    // clang-format on
    for (const auto& [text, want] : rows) {
        std::vector<std::string> urls;
        appendURLText(text, urls);
        EXPECT_EQ(urls, want) << text;
    }
}

TEST_F(URLList, SeveralFilesInTheOrderGiven) {
    std::string second = dir_ + "/second.txt";
    std::ofstream(second) << "http://c/\n";
    Options options;
    options.urls = {"http://arg/"};
    options.inputs = {second, write("http://a/ # first\nhttp://b/\n"), second};
    auto read = readInputList(options);
    std::remove(second.c_str());
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(options.urls, (std::vector<std::string>{"http://arg/", "http://c/", "http://a/",
                                                      "http://b/", "http://c/"}));
}

TEST(URLText, NoURLsNamesEveryFile) {
    EXPECT_EQ(noURLsText({"urls.txt"}), "no URLs in urls.txt");
    EXPECT_EQ(noURLsText({"a.txt", "-", "b c.txt"}), "no URLs in a.txt, standard input, b c.txt");
    EXPECT_EQ(noURLsText({"evil\nname"}), "no URLs in \"evil\\nname\"");
}

TEST_F(URLList, UnreadableFilesSayWhy) {
    std::vector<std::string> urls;
    auto missing = appendURLList(dir_ + "/none", urls);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "open " + dir_ + "/none: No such file or directory");
    auto folder = appendURLList(dir_, urls);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().text, "read " + dir_ + ": Is a directory");
    EXPECT_TRUE(urls.empty());

    Options options;
    options.inputs = {write("http://a/\n"), dir_ + "/none"};
    auto asOption = readInputList(options);
    ASSERT_FALSE(asOption.ok());
    EXPECT_EQ(asOption.error().text, "invalid value \"" + dir_ + "/none\" for flag -input: open " +
                                         dir_ + "/none: No such file or directory");
}

} // namespace
} // namespace dlrate
