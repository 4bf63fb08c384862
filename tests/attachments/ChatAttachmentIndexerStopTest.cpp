#include "AttachmentTestSupport.h"
#include "IndexerFixture.h"
#include "runtime/CancelledError.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// Stopping an image's indexing part-way, from another thread than the one that runs it.
using IndexerStop = IndexerFixture;

TEST_F(IndexerStop, AnImagesDescriptionEndsWhenTheImageIsRemovedOrTheAppQuits) {
    writeTextPng(source("photo.png"), {"hello"});
    indexer_ = makeIndexer(true);
    backend_->blockCalls();

    // Removed while the model describes it: the description stops, and the row and its copy go.
    const ChatAttachment removed =
        indexer_->ingest(sessionID, source("photo.png"), "photo.png", std::nullopt);
    backend_->awaitBlockedCalls(1);
    indexer_->deleteAttachment(sessionID, removed.id);
    EXPECT_FALSE(repository_->chatAttachment(removed.id));
    EXPECT_FALSE(std::filesystem::exists(removed.localPath));
    EXPECT_EQ(ocr_->calls(), 0) << "nothing more was read after the stop";

    // Quitting while the model describes another: it stops, and the row waits for the next start.
    const ChatAttachment quit = indexer_->ingest(sessionID, source("photo.png"), "photo.png", std::nullopt);
    backend_->awaitBlockedCalls(1);
    indexer_->shutdown();
    EXPECT_EQ(reread(quit).status, "extracting");
    EXPECT_EQ(ocr_->calls(), 0);

    backend_->releaseCalls();
    backend_->scriptImageDescription("A photo.");
    indexer_ = makeIndexer(true);
    indexer_->resumeInterruptedAttachments();
    indexer_->waitForBackgroundWork();
    EXPECT_EQ(reread(quit).status, "ready");
    EXPECT_TRUE(reread(quit).extractedText->starts_with("A photo."));
}

TEST_F(IndexerStop, AQuitDuringAnImagesDecodeEndsItAndLeavesTheImageToTheNextStart) {
    writeTextJpeg(source("scan.jpg"), {"a progressive picture"}, 240, 64, true);
    writeHeicGrid(source("IMG_0001.HEIC"), {8, 6, 64}); // decoded tile by tile
    const std::vector<std::pair<std::string, std::string>> images = {
        {"C0000000-0000-4000-8000-000000000003", "scan.jpg"},
        {"C0000000-0000-4000-8000-000000000004", "IMG_0001.HEIC"},
    };
    for (const auto& [id, name] : images) {
        // The decode reads this clock at every question it asks; a quit comes at the fifth.
        auto steps = std::make_shared<ReadStepClock>();
        indexer_ = std::make_unique<ChatAttachmentIndexer>(repository_, backend_, ocr_, steps);
        const auto copy = ChatAttachmentStore::importFile(sessionID, id, source(name), name);
        const auto identity = ChatAttachmentStore::fileIdentity(copy);
        repository_->insertChatAttachment(id, sessionID, name, std::nullopt, copy.string(), identity.byteSize,
                                          0, std::nullopt, identity.modifiedAt, "pending");
        std::stop_source quit;
        steps->onRead = [&](int read) {
            if (read == 5) {
                quit.request_stop();
            }
        };
        EXPECT_THROW(indexer_->indexAttachment(id, quit.get_token()), CancelledError) << name;
        EXPECT_LT(steps->reads(), 30) << name << ": the quit ended the decode, not its window's time";
        EXPECT_EQ(repository_->chatAttachment(id)->status, "extracting") << name;
        EXPECT_TRUE(backend_->calls(FakeLLMCall::Kind::describeImage).empty()) << name;

        steps->onRead = nullptr;
        indexer_ = makeIndexer();
        EXPECT_EQ(indexer_->indexAttachment(id).status, "ready") << name;
    }
}

} // namespace
} // namespace kelvor::testing
