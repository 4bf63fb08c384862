#include "util/Url.h"

#include "support/TempDirectory.h"
#include "util/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor {
namespace {

TEST(UrlComponentsTest, ParsesAndWritesBack) {
    const auto url = UrlComponents::parse("https://user:pw@Example.com:8080/a/b?x=1&y=2#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->user, "user");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->host, "Example.com");
    EXPECT_EQ(url->port, "8080");
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1&y=2");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->text(), "https://user:pw@Example.com:8080/a/b?x=1&y=2#frag");
    EXPECT_EQ(UrlComponents::parse("http://[::1]:80/")->host, "[::1]");
    EXPECT_EQ(UrlComponents::parse("mailto:someone@example.com")->path, "someone@example.com");
    EXPECT_FALSE(UrlComponents::parse("example.com/a")->host);
}

TEST(UrlComponentsTest, RefusesWhatAUriCannotHold) {
    for (const char* text : {"not a url", "https://exa mple.com/", "https://example.com/%zz", "1http://x",
                             "https://example.com:80a/", "https://example.com/caf\xC3\xA9"}) {
        EXPECT_FALSE(UrlComponents::parse(text)) << text;
    }
    EXPECT_EQ(UrlComponents::queryItemName("utm%5Fsource=x"), "utm_source");
}

TEST(FilesTest, AtomicWriteReplacesTheFileWithModeSixHundred) {
    const testing::TempDirectory directory;
    const auto path = directory.path() / "settings.json";
    writeFileAtomically(path, "first");
    writeFileAtomically(path, "second");
    EXPECT_EQ(readWholeFile(path), "second");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
    EXPECT_THROW(writeFileAtomically(directory.path() / "missing" / "x", "y"),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(readWholeFile(directory.path() / "absent"), std::filesystem::filesystem_error);
}

TEST(FilesTest, CreatingNeverReplacesAFileAnotherWriterMade) {
    const testing::TempDirectory directory;
    const auto path = directory.path() / "exclusions.json";
    EXPECT_TRUE(createFileAtomically(path, "empty"));
    EXPECT_EQ(readWholeFile(path), "empty");
    writeFileAtomically(path, "the user's list");
    EXPECT_FALSE(createFileAtomically(path, "empty"));
    EXPECT_EQ(readWholeFile(path), "the user's list");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // No temporary file is left beside it either way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

} // namespace
} // namespace kelvor
