#include "IndexerFixture.h"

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

} // namespace
} // namespace kelvor::testing
