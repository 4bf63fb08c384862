#include "agent/AgentRunner.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "models/MLXBackend.h"
#include "platform/ocr/OCR.h"
#include "platform/paths/AppDirectories.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/DocumentFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"
#include "support/models/TinyChatModel.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// A phone photo attached in a chat goes through the real indexer: decoded once, described by the
// backend's vision model (a tiny one of the registry's name, on disk, that writes letters) and read by
// Tesseract; the attachment search then finds both the description and the text.
TEST(ImageAttachmentEndToEnd, APhotosDescriptionAndTextAreFoundByTheAttachmentSearch) {
    const TempDirectory temp;
    const ScopedEnvironment cache("XDG_CACHE_HOME", temp.path().string());
    const ScopedEnvironment hub("KELVOR_HUB_ENDPOINT", "http://127.0.0.1:9");
    writeTinyVisionModel(temp.path() / "Kelvor" / "models" / "Qwen3-VL-4B-Instruct-4bit", true);
    MLXBackendOptions options;
    options.threadPool = std::make_shared<toolkit::ThreadPool>(2);
    const auto backend = std::make_shared<MLXBackend>(std::move(options));

    const TestStore store;
    const auto db = store.open();
    Connection::migrate(*db);
    const auto repository = std::make_shared<MemoryRepository>(db, backend);
    const TempDirectory data;
    AppDirectories::setAppDataDirectoryOverride(data.path());
    const std::string session = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    repository->createChatSession(session);
    {
        ChatAttachmentIndexer indexer(repository, backend, makeTesseractOCR());
        const auto photo = temp.path() / "IMG_4711.HEIC";
        writeTextHeic(photo, {"Invoice 4711", "Total due 99 EUR"}, 360, 100);
        const ChatAttachment pending = indexer.ingest(session, photo, "IMG_4711.HEIC", "image/heic");
        indexer.waitForBackgroundWork();
        const ChatAttachment row = *repository->chatAttachment(pending.id);
        ASSERT_EQ(row.status, "ready") << row.lastError.value_or("");
        ASSERT_TRUE(row.extractedText);

        // The model's description first, then the text Tesseract read.
        const std::string& text = *row.extractedText;
        const std::size_t ocrStart = text.find("\n\n<ocr-text>\n");
        ASSERT_NE(ocrStart, std::string::npos) << text;
        const std::string description = text.substr(0, ocrStart);
        ASSERT_FALSE(description.empty());
        EXPECT_NE(text.find("Invoice 4711", ocrStart), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("\n</ocr-text>"));

        const AgentToolContext context{session, nullptr};
        const auto search = [&](const std::string& query) {
            return AgentRunner::executeTool("search_attached_documents", {{"query", query}}, *repository,
                                            context, "what does the photo say");
        };
        const std::string byText = search("4711");
        EXPECT_NE(byText.find("[IMG_4711.HEIC"), std::string::npos) << byText;
        const std::string words = description.substr(0, std::min<std::size_t>(description.size(), 12));
        const std::string byDescription = search(words);
        EXPECT_NE(byDescription.find("[IMG_4711.HEIC"), std::string::npos) << words << "\n" << byDescription;
        EXPECT_NE(byDescription.find(words), std::string::npos);
    }
    AppDirectories::setAppDataDirectoryOverride(std::nullopt);
}

} // namespace
} // namespace kelvor::testing
