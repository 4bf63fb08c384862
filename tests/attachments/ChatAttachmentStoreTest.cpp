#include "attachments/ChatAttachmentStore.h"

#include "attachments/ChatAttachmentError.h"
#include "attachments/ChatAttachmentRefMetadata.h"
#include "platform/paths/AppDirectories.h"
#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvor;
using kelvor::testing::TempDirectory;
using kelvor::testing::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* session = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* attachment = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

class ChatAttachmentStoreTest : public ::testing::Test {
protected:
    void SetUp() override { AppDirectories::setAppDataDirectoryOverride(dataDir.path() / "data"); }
    void TearDown() override { AppDirectories::setAppDataDirectoryOverride(std::nullopt); }

    fs::path sourceOfSize(const std::string& name, std::int64_t size) {
        const fs::path file = sources.path() / name;
        writeFile(file, "");
        fs::resize_file(file, static_cast<std::uintmax_t>(size)); // sparse: costs nothing
        return file;
    }

    static unsigned modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    TempDirectory dataDir;
    TempDirectory sources;
};

TEST_F(ChatAttachmentStoreTest, ImportsUpToTheLimitAndRefusesOneByteMoreBeforeCreatingAnything) {
    const fs::path copy = ChatAttachmentStore::importFile(session, attachment,
                                                          sourceOfSize("exact.bin", 41'943'040), "exact.bin");
    EXPECT_EQ(fs::file_size(copy), 41'943'040U);
    EXPECT_EQ(copy, ChatAttachmentStore::attachmentsDirectory() / session / attachment / "exact.bin");

    const char* other = "9B2E5F1A-0C3D-4E6F-8A9B-1C2D3E4F5A6B";
    try {
        ChatAttachmentStore::importFile(session, other, sourceOfSize("big.bin", 41'943'041), "big.bin");
        FAIL() << "expected fileTooLarge";
    } catch (const ChatAttachmentError& error) {
        EXPECT_EQ(error.errorCase(), ChatAttachmentError::Case::fileTooLarge);
        EXPECT_EQ(error.byteSize(), 41'943'041);
        EXPECT_STREQ(error.what(),
                     "This file is too large (41.9 MB). Kelvor supports attachments up to 41.9 MB.");
    }
    EXPECT_FALSE(fs::exists(ChatAttachmentStore::attachmentsDirectory() / session / other));
}

TEST_F(ChatAttachmentStoreTest, CopyIsOwnerReadWriteAndFoldersOwnerOnly) {
    const fs::path source = sources.path() / "notes.txt";
    writeFile(source, "hello");
    ::chmod(source.c_str(), 0644);
    const fs::path copy = ChatAttachmentStore::importFile(session, attachment, source, "notes.txt");
    EXPECT_EQ(modeOf(copy), 0600U);
    EXPECT_EQ(modeOf(copy.parent_path()), 0700U);
    EXPECT_EQ(modeOf(copy.parent_path().parent_path()), 0700U);
    EXPECT_EQ(modeOf(ChatAttachmentStore::attachmentsDirectory()), 0700U);
    const auto identity = ChatAttachmentStore::fileIdentity(copy);
    EXPECT_EQ(identity.byteSize, 5);
    EXPECT_EQ(identity, ChatAttachmentStore::fileIdentity(source)) << "the copy keeps the content time";
}

TEST_F(ChatAttachmentStoreTest, ImportingTwiceUnderOneNameLeavesTheNewerCopy) {
    const fs::path source = sources.path() / "a.txt";
    writeFile(source, "first");
    ChatAttachmentStore::importFile(session, attachment, source, "a.txt");
    writeFile(source, "second version");
    const fs::path copy = ChatAttachmentStore::importFile(session, attachment, source, "a.txt");
    EXPECT_EQ(fs::file_size(copy), 14U);
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ChatAttachmentStoreTest, SanitizedFileNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  report.pdf\n", "report.pdf"},
        {"Q3/Q4: plan.docx", "Q3_Q4_ plan.docx"},
        {"résumé  2024.pdf", "résumé 2024.pdf"},
        {"a   b", "a  b"},
        {"a    b", "a  b"},
        {" \n\t ", "attachment"},
        {"", "attachment"},
        {".", "attachment"},
        {"..", "attachment"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"٣ テスト.txt", "٣ テスト.txt"},
        {"🇫🇷.png", "__.png"},
        {"e\xCC\x81.txt", "e\xCC\x81.txt"},
    };
    for (const auto& [given, stored] : cases) {
        EXPECT_EQ(ChatAttachmentStore::sanitizedFileName(given), stored) << given;
    }
}

TEST_F(ChatAttachmentStoreTest, IdsThatAreNotUuidsNeverBecomePaths) {
    const fs::path source = sources.path() / "a.txt";
    writeFile(source, "x");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"..", attachment}, {session, ".."},   {"../x", attachment},       {session, "."},
        {"", attachment},   {session, "/tmp"}, {"not-a-uuid", attachment},
    };
    for (const auto& [sessionID, attachmentID] : cases) {
        try {
            ChatAttachmentStore::importFile(sessionID, attachmentID, source, "a.txt");
            ADD_FAILURE() << "accepted " << sessionID << " / " << attachmentID;
        } catch (const ChatAttachmentError& error) {
            EXPECT_EQ(error.errorCase(), ChatAttachmentError::Case::invalidIdentifier);
        }
        EXPECT_THROW(ChatAttachmentStore::removeAttachmentFiles(sessionID, attachmentID),
                     ChatAttachmentError);
    }
    EXPECT_THROW(ChatAttachmentStore::removeSessionFiles(".."), ChatAttachmentError);
    EXPECT_TRUE(fs::exists(dataDir.path()));
}

TEST_F(ChatAttachmentStoreTest, RemovalIsRefusedThroughASymlinkOutOfTheStore) {
    const fs::path outside = sources.path() / "precious";
    fs::create_directories(outside);
    writeFile(outside / "keep.txt", "keep");
    fs::create_directories(ChatAttachmentStore::attachmentsDirectory());
    fs::create_directory_symlink(outside, ChatAttachmentStore::attachmentsDirectory() / session);
    EXPECT_THROW(ChatAttachmentStore::removeSessionFiles(session), std::system_error);
    EXPECT_THROW(ChatAttachmentStore::removeAttachmentFiles(session, attachment), std::system_error);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(ChatAttachmentStoreTest, RemovesAttachmentAndSessionFoldersAndToleratesMissingOnes) {
    const fs::path source = sources.path() / "a.txt";
    writeFile(source, "x");
    const fs::path copy = ChatAttachmentStore::importFile(session, attachment, source, "a.txt");
    ChatAttachmentStore::removeAttachmentFiles(session, attachment);
    EXPECT_FALSE(fs::exists(copy.parent_path()));
    EXPECT_TRUE(fs::exists(copy.parent_path().parent_path()));
    ChatAttachmentStore::removeSessionFiles(session);
    EXPECT_FALSE(fs::exists(copy.parent_path().parent_path()));
    EXPECT_NO_THROW(ChatAttachmentStore::removeSessionFiles("11111111-2222-4333-8444-555555555555"));
}

TEST_F(ChatAttachmentStoreTest, ErrorsOfTheFileSystemAreThrownAndWorded) {
    EXPECT_THROW(ChatAttachmentStore::importFile(session, attachment, sources.path() / "missing", "x"),
                 std::system_error);
    EXPECT_THROW(ChatAttachmentStore::fileIdentity(sources.path() / "missing"), std::system_error);
    EXPECT_THROW(ChatAttachmentStore::importFile(session, attachment, sources.path(), "dir"),
                 std::system_error);
    // A FIFO (no writer: opening it to read would wait for ever) and a device are refused at once.
    ASSERT_EQ(::mkfifo((sources.path() / "pipe").c_str(), 0600), 0);
    for (const fs::path& special : {sources.path() / "pipe", fs::path("/dev/zero")}) {
        try {
            ChatAttachmentStore::importFile(session, attachment, special, "x.txt");
            ADD_FAILURE() << special << " was imported";
        } catch (const ChatAttachmentError& error) {
            EXPECT_EQ(error, ChatAttachmentError::unreadableFile("not a regular file: " + special.string()));
        }
    }

    EXPECT_EQ(
        ChatAttachmentStore::userFacingMessage(ChatAttachmentError::unsupportedFileType("exe")),
        "Unsupported file type (exe). Try PDF, Office (Word/Excel/PowerPoint), image, or plain-text files.");
    EXPECT_EQ(ChatAttachmentStore::userFacingMessage(std::system_error(
                  std::make_error_code(std::errc::permission_denied), "The operation couldn't be completed")),
              std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(
        ChatAttachmentStore::userFacingMessage(std::make_exception_ptr(std::runtime_error("disk full"))),
        "disk full");
}

TEST(ChatAttachmentErrorText, EveryCaseHasItsSentence) {
    EXPECT_STREQ(ChatAttachmentError::extractionFailed("no text extracted from PDF").what(),
                 "Couldn't process this file: no text extracted from PDF");
    EXPECT_STREQ(ChatAttachmentError::unreadableFile("could not open PDF").what(),
                 "Couldn't read this file: could not open PDF");
    EXPECT_EQ(ChatAttachmentError::unreadableFile("a"), ChatAttachmentError::unreadableFile("a"));
    EXPECT_FALSE(ChatAttachmentError::unreadableFile("a") == ChatAttachmentError::extractionFailed("a"));
}

TEST(ChatAttachmentRefReading, MetadataEntries) {
    const auto metadata = nlohmann::json::parse(R"({"attachments": [
        {"id": "a", "file_name": "a.txt", "local_path": "/p/a.txt"},
        {"id": "b", "file_name": "b.pdf", "local_path": "/p/b.pdf", "mime_type": "", "byte_size": "12"},
        {"id": "c", "file_name": "c.pdf", "local_path": "/p/c.pdf", "mime_type": "application/pdf", "byte_size": 12},
        {"id": 4, "file_name": "d", "local_path": "/d"},
        {"file_name": "e", "local_path": "/e"},
        {}
    ]})");
    const auto refs = chatAttachmentRefsFromMessageMetadata(metadata);
    ASSERT_EQ(refs.size(), 3U);
    EXPECT_EQ(refs[0], (ChatAttachmentRef{"a", "a.txt", "/p/a.txt", std::nullopt, 0}));
    EXPECT_EQ(refs[1], (ChatAttachmentRef{"b", "b.pdf", "/p/b.pdf", std::nullopt, 0}));
    EXPECT_EQ(refs[2], (ChatAttachmentRef{"c", "c.pdf", "/p/c.pdf", "application/pdf", 12}));
    EXPECT_EQ(chatAttachmentRefsFromMessageMetadata(nlohmann::json::array({chatAttachmentRefEntry(refs[2])}))
                  .size(),
              0U);
    EXPECT_EQ(chatAttachmentRefsFromMessageMetadata({{"attachments", {chatAttachmentRefEntry(refs[2])}}}),
              (std::vector{refs[2]}));
    EXPECT_TRUE(chatAttachmentRefsFromMessageMetadata(
                    nlohmann::json::parse(
                        R"({"attachments": [{"id": "a", "file_name": "a", "local_path": "/a"}, 3]})"))
                    .empty());
    EXPECT_TRUE(
        chatAttachmentRefsFromMessageMetadata(nlohmann::json::parse(R"({"attachments": {}})")).empty());
    EXPECT_EQ(chatAttachmentRefEntry(refs[1])["mime_type"], "");
}

} // namespace
