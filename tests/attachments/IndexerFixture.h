#pragma once

#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/ChatAttachmentStore.h"
#include "platform/ocr/fake/FakeOCR.h"
#include "platform/paths/AppDirectories.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/DocumentFixtures.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kelvor::testing {

// A migrated store, a repository over the fake backend, a fake OCR, a manual
// clock and an indexer over them, with the attachments folder in a temporary
// data folder.
class IndexerFixture : public ::testing::Test {
protected:
    static constexpr const char* sessionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

    IndexerFixture()
        : db_(store_.open()),
          backend_(std::make_shared<FakeLLMBackend>()),
          ocr_(std::make_shared<FakeOCR>()),
          clock_(std::make_shared<ManualClock>()) {
        Connection::migrate(*db_);
        db_->execute("PRAGMA cache_size = -65536");
        repository_ = std::make_shared<MemoryRepository>(db_, backend_);
        AppDirectories::setAppDataDirectoryOverride(data_.path());
        repository_->createChatSession(std::string(sessionID));
        indexer_ = makeIndexer();
    }

    ~IndexerFixture() override {
        indexer_.reset();
        AppDirectories::setAppDataDirectoryOverride(std::nullopt);
    }

    std::unique_ptr<ChatAttachmentIndexer> makeIndexer(bool withDescriber = false) {
        return std::make_unique<ChatAttachmentIndexer>(repository_, withDescriber ? backend_ : nullptr, ocr_,
                                                       clock_);
    }

    std::filesystem::path source(const std::string& name) const { return sources_.path() / name; }

    // Attaches the file and waits for its first window.
    ChatAttachment attach(const std::string& name,
                          const std::optional<std::string>& mimeType = std::nullopt) {
        const ChatAttachment pending = indexer_->ingest(sessionID, source(name), name, mimeType);
        EXPECT_EQ(pending.status, "pending");
        indexer_->waitForBackgroundWork();
        return *repository_->chatAttachment(pending.id);
    }

    ChatAttachment reread(const ChatAttachment& row) { return *repository_->chatAttachment(row.id); }

    std::vector<std::int64_t> chunkIndexes(const std::string& attachmentID) {
        std::vector<std::int64_t> indexes;
        for (const auto& chunk : repository_->attachmentChunks(attachmentID)) {
            indexes.push_back(chunk.chunkIndex);
        }
        return indexes;
    }

    TestStore store_;
    TempDirectory data_;
    TempDirectory sources_;
    std::shared_ptr<Database> db_;
    std::shared_ptr<FakeLLMBackend> backend_;
    std::shared_ptr<FakeOCR> ocr_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<MemoryRepository> repository_;
    std::unique_ptr<ChatAttachmentIndexer> indexer_;
};

} // namespace kelvor::testing
