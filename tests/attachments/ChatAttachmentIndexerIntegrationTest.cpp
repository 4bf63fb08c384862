#include "AttachmentTestSupport.h"
#include "IndexerFixture.h"
#include "runtime/CancelledError.h"
#include "util/Text.h"

#include <fstream>
#include <future>
#include <numeric>
#include <thread>

namespace kelvor::testing {
namespace {

std::vector<std::int64_t> range(std::int64_t n) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 0);
    return values;
}

// Pages whose text is long enough to skip OCR, one chunk each.
std::vector<std::vector<std::string>> typedPages(int count, int blankFrom = 1 << 30) {
    std::vector<std::vector<std::string>> pages;
    for (int i = 0; i < count; ++i) {
        if (i >= blankFrom) {
            pages.push_back({});
        } else {
            pages.push_back({"Page " + std::to_string(i + 1) + " of the quarterly report"});
        }
    }
    return pages;
}

using Indexer = IndexerFixture;

TEST_F(Indexer, SmallTextIsKeptInlineAndLongerTextIsChunkedAndEmbedded) {
    struct Case {
        std::size_t characters;
        bool inlined;
        std::int64_t units;
    };
    for (const Case& c : {Case{8000, true, 1}, Case{8001, false, 3}}) {
        const std::string name = "notes" + std::to_string(c.characters) + ".txt";
        const std::string text(c.characters, 'n');
        writeFile(source(name), text);
        const std::size_t embedsBefore = backend_->calls(FakeLLMCall::Kind::embed).size();
        const ChatAttachment row = attach(name);
        EXPECT_EQ(row.status, "ready") << row.lastError.value_or("");
        EXPECT_TRUE(row.indexComplete);
        // The segments' text joined by blank lines.
        EXPECT_EQ(row.extractedCharCount, static_cast<std::int64_t>(c.characters) + 2 * (c.units - 1));
        EXPECT_EQ(row.pdfPageCount, c.units);
        EXPECT_EQ(row.pdfPagesIndexed, c.units);
        EXPECT_EQ(row.extractedText.has_value(), c.inlined);
        const auto embeds = backend_->calls(FakeLLMCall::Kind::embed);
        if (c.inlined) {
            EXPECT_EQ(*row.extractedText, text);
            EXPECT_TRUE(repository_->attachmentChunks(row.id).empty());
            EXPECT_EQ(embeds.size(), embedsBefore);
        } else {
            const auto chunks = repository_->attachmentChunks(row.id);
            ASSERT_EQ(chunks.size(), 3U);
            EXPECT_EQ(chunks[2].pageNumber, 3);
            EXPECT_EQ(chunks[2].text, std::string(2401, 'n'));
            ASSERT_EQ(embeds.size(), embedsBefore + 3);
            EXPECT_EQ(embeds.back().priority, InferencePriority::background);
        }
    }
}

TEST_F(Indexer, LongTextIsIndexedOneHundredSegmentsPerWindow) {
    writeFile(source("long.txt"), std::string(280'001, 'x'));
    ChatAttachment row = attach("long.txt");
    EXPECT_EQ(row.status, "ready");
    EXPECT_FALSE(row.indexComplete);
    EXPECT_EQ(row.pdfPageCount, 101);
    EXPECT_EQ(row.pdfPagesIndexed, 100);
    EXPECT_EQ(row.extractedCharCount, 280'000 + 2 * 99) << "100 segments joined by blank lines";
    EXPECT_FALSE(row.extractedText);

    indexer_->scheduleExtension(sessionID);
    indexer_->waitForBackgroundWork();
    row = reread(row);
    EXPECT_TRUE(row.indexComplete);
    EXPECT_EQ(row.pdfPagesIndexed, 101);
    EXPECT_EQ(row.extractedCharCount, 280'001 + 2 * 99);
    EXPECT_EQ(chunkIndexes(row.id), range(101));
    EXPECT_EQ(repository_->attachmentChunks(row.id).back().pageNumber, 101);
}

TEST_F(Indexer, PdfPagesAreIndexedInWindowsOfFiftyWithoutGapsOrRepeats) {
    writeTextPdf(source("report.pdf"), typedPages(120));
    ChatAttachment row = attach("report.pdf");
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.pdfPageCount, 120);
    EXPECT_EQ(row.pdfPagesIndexed, 50);
    EXPECT_FALSE(row.indexComplete);
    for (const std::int64_t expected : {100, 120}) {
        indexer_->extendIncompleteAttachments(sessionID);
        row = reread(row);
        EXPECT_EQ(row.pdfPagesIndexed, expected);
        EXPECT_EQ(row.status, "ready");
    }
    EXPECT_TRUE(row.indexComplete);
    EXPECT_FALSE(row.lastError);
    EXPECT_EQ(chunkIndexes(row.id), range(120));
    const auto chunks = repository_->attachmentChunks(row.id);
    EXPECT_EQ(chunks[119].pageNumber, 120);
    EXPECT_EQ(chunks[119].text, "Page 120 of the quarterly report");
    EXPECT_EQ(ocr_->calls(), 0);
}

TEST_F(Indexer, AnEmptyLastPdfWindowCompletesTheAttachment) {
    writeTextPdf(source("tail.pdf"), typedPages(60, 50)); // pages 51-60 blank, OCR finds nothing
    ChatAttachment row = attach("tail.pdf");
    EXPECT_FALSE(row.indexComplete);
    indexer_->extendIncompleteAttachments(sessionID);
    row = reread(row);
    EXPECT_TRUE(row.indexComplete);
    EXPECT_EQ(row.pdfPagesIndexed, 60);
    EXPECT_FALSE(row.lastError);
    EXPECT_EQ(chunkIndexes(row.id), range(50));
    const int ocrCalls = ocr_->calls();
    indexer_->extendIncompleteAttachments(sessionID);
    EXPECT_EQ(ocr_->calls(), ocrCalls) << "a complete attachment is not extended again";
}

TEST_F(Indexer, ALongPdfWithoutTextInItsFirstWindowIsReadyAndEmpty) {
    writeTextPdf(source("scan.pdf"), typedPages(55, 0));
    const ChatAttachment row = attach("scan.pdf");
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.extractedCharCount, 0);
    EXPECT_EQ(row.pdfPagesIndexed, 50);
    EXPECT_FALSE(row.indexComplete);
    EXPECT_TRUE(repository_->attachmentChunks(row.id).empty());
}

TEST_F(Indexer, FailuresAreStoredAsTheUserFacingSentence) {
    writeFile(source("data.bin"), "binary");
    writeFile(source("latin1.txt"), "caf\xE9");
    writeTextPdf(source("blank.pdf"), typedPages(3, 0));
    writeZip(source("empty.docx"), {{"word/document.xml", docxDocumentXml("<w:p/>")}});
    writeFile(source("broken.pdf"), "%PDF-1.7 broken");
    writePngHeaderOnly(source("huge.png"), 9000, 9000);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data.bin",
         "Unsupported file type (bin). Try PDF, Office (Word/Excel/PowerPoint), image, or plain-text files."},
        {"latin1.txt", "Couldn't read this file: file is not valid UTF-8"},
        {"blank.pdf", "Couldn't process this file: no text extracted from PDF"},
        {"empty.docx", "Couldn't process this file: no text extracted from document"},
        {"broken.pdf", "Couldn't read this file: could not open PDF"},
        {"huge.png", "Couldn't process this file: image is too large to read (9000 × 9000 pixels; at most 40 "
                     "megapixels)"},
    };
    for (const auto& [name, message] : cases) {
        const ChatAttachment row = attach(name);
        EXPECT_EQ(row.status, "failed") << name;
        EXPECT_EQ(row.lastError, message) << name;
        EXPECT_EQ(attachmentErrorOf([&] { indexer_->waitUntilReady(row.id); }),
                  ChatAttachmentError::extractionFailed(message));
    }
}

TEST_F(Indexer, AFailedEmbeddingFailsTheAttachmentAndStoresNoChunk) {
    writeFile(source("long.txt"), std::string(9000, 'e'));
    backend_->failCalls(std::make_exception_ptr(std::runtime_error("embedding model unavailable")));
    const ChatAttachment row = attach("long.txt");
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.lastError, "embedding model unavailable");
    EXPECT_TRUE(chunkIndexes(row.id).empty()) << "no chunk without a vector";

    backend_->clearFailure();
    const ChatAttachment retried = indexer_->indexAttachment(row.id);
    EXPECT_EQ(retried.status, "ready");
    EXPECT_EQ(chunkIndexes(row.id), range(4));
}

TEST_F(Indexer, ImagesAreDescribedAndRead) {
    writeTextPng(source("photo.png"), {"hello"});
    ocr_->setText("  OCR words \n");
    EXPECT_EQ(*attach("photo.png").extractedText, "OCR words") << "OCR alone without a describer";

    indexer_ = makeIndexer(true);
    backend_->scriptImageDescription("A whiteboard.");
    const ChatAttachment described = attach("photo.png");
    EXPECT_EQ(*described.extractedText, "A whiteboard.\n\n<ocr-text>\nOCR words\n</ocr-text>");
    const auto calls = backend_->calls(FakeLLMCall::Kind::describeImage);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].priority, InferencePriority::background);
    EXPECT_EQ(calls[0].maxTokens, 1800);
    EXPECT_EQ(calls[0].modelTime, AttachmentIndexingLimits{}.windowTime)
        << "the model's work has a window's time";
    EXPECT_TRUE(calls[0].text.starts_with("You are extracting text from an image attachment"));
    EXPECT_TRUE(calls[0].text.ends_with("extract all kinds of useful information. "));
    EXPECT_EQ(std::count(calls[0].text.begin(), calls[0].text.end(), '\n'), 12);

    ocr_->setText("");
    backend_->failCalls(std::make_exception_ptr(std::runtime_error("vision model gone")));
    const ChatAttachment empty = attach("photo.png");
    EXPECT_EQ(empty.status, "ready");
    EXPECT_EQ(empty.extractedText, "");
    EXPECT_TRUE(repository_->attachmentChunks(empty.id).empty());
}

TEST_F(Indexer, AnImageIsDecodedOnceForItsDescriptionAndItsText) {
    writeTextPng(source("board.png"), {"hello"}, 320, 90);
    indexer_ = makeIndexer(true);
    backend_->scriptImageDescription("A whiteboard.");
    ocr_->setText("hello");
    const ChatAttachment row = attach("board.png");
    EXPECT_EQ(row.extractedText, "A whiteboard.\n\n<ocr-text>\nhello\n</ocr-text>");
    const auto calls = backend_->calls(FakeLLMCall::Kind::describeImage);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_FALSE(calls[0].imageFile) << "the describer was left to decode the file again";
    EXPECT_EQ(calls[0].imageSize, (std::pair{320, 90}));
    EXPECT_EQ(ocr_->calls(), 1);
    EXPECT_EQ(ocr_->lastWidth(), 320);

    // Too large an image is refused from its header: neither reader sees it.
    writePngHeaderOnly(source("huge.png"), 20000, 20000);
    const ChatAttachment huge = attach("huge.png");
    EXPECT_EQ(huge.status, "failed");
    EXPECT_EQ(huge.lastError, "Couldn't process this file: image is too large to read (20000 × 20000 pixels; "
                              "at most 40 megapixels)");
    EXPECT_EQ(backend_->calls(FakeLLMCall::Kind::describeImage).size(), 1U);
    EXPECT_EQ(ocr_->calls(), 1);
}

TEST_F(Indexer, AnImageThatCannotBeDecodedFailsInsteadOfBeingReadyAndEmpty) {
    writeFile(source("broken.png"), "\x89PNG\r\n\x1a\n but nothing else");
    indexer_ = makeIndexer(true);
    const ChatAttachment row = attach("broken.png");
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.lastError, "Couldn't read this file: could not decode image at " + row.localPath);
    EXPECT_TRUE(backend_->calls(FakeLLMCall::Kind::describeImage).empty());
    EXPECT_EQ(ocr_->calls(), 0);
}

TEST_F(Indexer, APhonePhotoInHeicIsDescribedAndRead) {
    writeTextHeic(source("IMG_0042.HEIC"), {"Boarding pass", "Gate 12"}, 320, 90);
    indexer_ = makeIndexer(true);
    backend_->scriptImageDescription("A boarding pass.");
    ocr_->setText("Boarding pass\nGate 12");
    const ChatAttachment row = attach("IMG_0042.HEIC");
    EXPECT_EQ(row.status, "ready") << row.lastError.value_or("");
    EXPECT_EQ(row.extractedText, "A boarding pass.\n\n<ocr-text>\nBoarding pass\nGate 12\n</ocr-text>");
    const auto calls = backend_->calls(FakeLLMCall::Kind::describeImage);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].imageSize, (std::pair{320, 90}));
    EXPECT_EQ(ocr_->lastWidth(), 320);
}

TEST_F(Indexer, AnImageDecodeThatOutlastsItsWindowFails) {
    // Images whose decode asks its question dozens of times: a progressive JPEG's scans, a HEIC's 48 tiles.
    writeTextJpeg(source("scan.jpg"), {"a progressive picture"}, 240, 64, true);
    writeHeicGrid(source("IMG_0001.HEIC"), {8, 6, 64});
    for (const char* name : {"scan.jpg", "IMG_0001.HEIC"}) {
        // Every read of this clock is a second later: the decode's questions spend the window's time.
        auto steps = std::make_shared<ReadStepClock>();
        indexer_ = std::make_unique<ChatAttachmentIndexer>(repository_, backend_, ocr_, steps);
        const ChatAttachment row = attach(name);
        EXPECT_EQ(row.status, "failed") << name;
        EXPECT_EQ(row.lastError, "Couldn't process this file: the image takes longer than 30 s to decode")
            << name;
        EXPECT_GE(steps->reads(), 30) << name;
        EXPECT_TRUE(backend_->calls(FakeLLMCall::Kind::describeImage).empty()) << name;
    }
}

TEST_F(Indexer, AReadyUnchangedCopyIsReturnedWithoutWritesAndAChangedOneIsIndexedAgain) {
    writeFile(source("a.txt"), std::string(9000, 'a'));
    ChatAttachment row = attach("a.txt");
    ASSERT_EQ(row.status, "ready");
    db_->run("UPDATE chat_attachments SET updated_at = 'marker' WHERE id = ?", {row.id});
    EXPECT_EQ(indexer_->indexAttachment(row.id).updatedAt, "marker");

    writeFile(row.localPath, "short and new");
    row = indexer_->indexAttachment(row.id);
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(row.extractedText, "short and new");
    EXPECT_EQ(row.byteSize, 13);
    EXPECT_TRUE(repository_->attachmentChunks(row.id).empty()) << "old chunks deleted";
}

TEST_F(Indexer, AttachmentsLeftUnfinishedByACrashAreResumedAtStart) {
    writeFile(source("a.txt"), std::string(9000, 'r'));
    writeFile(source("b.txt"), "small");
    std::vector<ChatAttachment> rows;
    for (const auto& [name, status] :
         std::vector<std::pair<std::string, std::string>>{{"a.txt", "embedding"}, {"b.txt", "pending"}}) {
        const std::string id =
            name == "a.txt" ? "A0000000-0000-4000-8000-000000000001" : "B0000000-0000-4000-8000-000000000002";
        const auto copy = ChatAttachmentStore::importFile(sessionID, id, source(name), name);
        const auto identity = ChatAttachmentStore::fileIdentity(copy);
        rows.push_back(repository_->insertChatAttachment(id, sessionID, name, std::nullopt, copy.string(),
                                                         identity.byteSize, 0, std::nullopt,
                                                         identity.modifiedAt, status));
    }
    // The crash happened after the first chunk of "a" was stored.
    repository_->insertAttachmentChunks(rows[0].id, {{0, 1, "stale"}});

    indexer_ = makeIndexer();
    indexer_->resumeInterruptedAttachments();
    indexer_->waitForBackgroundWork();
    const ChatAttachment a = reread(rows[0]);
    const ChatAttachment b = reread(rows[1]);
    EXPECT_EQ(a.status, "ready") << a.lastError.value_or("");
    EXPECT_EQ(chunkIndexes(a.id), range(4));
    EXPECT_NE(repository_->attachmentChunks(a.id)[0].text, "stale");
    EXPECT_EQ(b.status, "ready");
    EXPECT_EQ(b.extractedText, "small");
}

TEST_F(Indexer, ExtensionFailuresOnlyRecordTheError) {
    writeTextPdf(source("report.pdf"), typedPages(60));
    ChatAttachment row = attach("report.pdf");
    writeFile(row.localPath, "no longer a PDF");
    indexer_->extendIncompleteAttachments(sessionID);
    const ChatAttachment after = reread(row);
    EXPECT_EQ(after.lastError, "Couldn't read this file: could not open PDF");
    EXPECT_EQ(after.status, "ready");
    EXPECT_EQ(after.pdfPagesIndexed, 50);
    EXPECT_FALSE(after.indexComplete);

    // A thread whose attachments are failed or complete is left alone.
    db_->run("UPDATE chat_attachments SET status = 'failed', updated_at = 'marker' WHERE id = ?", {row.id});
    writeFile(source("a.txt"), "tiny");
    const ChatAttachment complete = attach("a.txt");
    db_->run("UPDATE chat_attachments SET updated_at = 'marker'");
    indexer_->extendIncompleteAttachments(sessionID);
    for (const auto& r : repository_->chatAttachments(sessionID)) {
        EXPECT_EQ(r.updatedAt, "marker") << r.fileName;
    }
    (void)complete;
}

TEST_F(Indexer, ASecondPipelineForOneIdWaitsForTheFirst) {
    writeFile(source("long.txt"), std::string(9000, 'w'));
    backend_->blockCalls();
    const ChatAttachment pending = indexer_->ingest(sessionID, source("long.txt"), "long.txt", std::nullopt);
    backend_->awaitBlockedCalls(1); // the first pipeline is embedding

    auto second = std::async(std::launch::async, [&] { return indexer_->indexAttachment(pending.id); });
    clock_->awaitWaiters(1);
    backend_->releaseCalls();
    indexer_->waitForBackgroundWork();
    clock_->advance(ChatAttachmentIndexer::readyPollInterval);
    const ChatAttachment row = second.get();
    EXPECT_EQ(row.status, "ready");
    EXPECT_EQ(chunkIndexes(row.id), range(4));
}

TEST_F(Indexer, AnExtensionStoppedMidEmbeddingLosesNothingAndResumesWhereItStopped) {
    writeTextPdf(source("report.pdf"), typedPages(120));
    const ChatAttachment row = attach("report.pdf");
    backend_->blockCalls();
    indexer_->scheduleExtension(sessionID);
    backend_->awaitBlockedCalls(1); // the second window is embedding
    indexer_->shutdown();           // quitting
    backend_->releaseCalls();

    ChatAttachment after = reread(row);
    EXPECT_EQ(after.status, "ready");
    EXPECT_EQ(after.pdfPagesIndexed, 50);
    EXPECT_EQ(after.extractedCharCount, row.extractedCharCount);
    EXPECT_FALSE(after.indexComplete);
    EXPECT_FALSE(after.lastError);
    EXPECT_EQ(chunkIndexes(row.id), range(50));
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM vec_chat_attachment_chunks")->asInteger(), 50)
        << "every chunk has its vector";

    indexer_ = makeIndexer();
    for (const std::int64_t expected : {100, 120}) {
        indexer_->extendIncompleteAttachments(sessionID);
        EXPECT_EQ(reread(row).pdfPagesIndexed, expected);
    }
    after = reread(row);
    EXPECT_TRUE(after.indexComplete);
    EXPECT_EQ(chunkIndexes(row.id), range(120));
}

TEST_F(Indexer, AnExtensionAlreadyRunningForAnAttachmentIsNotStartedTwice) {
    writeTextPdf(source("report.pdf"), typedPages(60));
    const ChatAttachment row = attach("report.pdf");
    const std::size_t embedsBefore = backend_->calls(FakeLLMCall::Kind::embed).size();
    backend_->blockCalls();
    indexer_->scheduleExtension(sessionID);
    backend_->awaitBlockedCalls(1); // the extension is embedding its first chunk
    indexer_->extendPageWindow(row.id);
    indexer_->extendIncompleteAttachments(sessionID);
    EXPECT_EQ(backend_->calls(FakeLLMCall::Kind::embed).size(), embedsBefore + 1);
    backend_->releaseCalls();
    indexer_->waitForBackgroundWork();
    const ChatAttachment after = reread(row);
    EXPECT_TRUE(after.indexComplete);
    EXPECT_EQ(chunkIndexes(row.id), range(60));
}

// An OCR that spends twenty seconds of the indexer's clock on every page.
class SlowOCR final : public OCR {
public:
    explicit SlowOCR(ManualClock& clock) : clock_(clock) {}
    std::string recognizeText(const GrayBitmap&) override {
        clock_.advance(std::chrono::seconds(20));
        return "A scanned page that took twenty seconds";
    }

private:
    ManualClock& clock_;
};

std::vector<std::int64_t> chunkPages(MemoryRepository& repository, const std::string& attachmentID) {
    std::vector<std::int64_t> pages;
    for (const auto& chunk : repository.attachmentChunks(attachmentID)) {
        pages.push_back(chunk.pageNumber.value_or(0));
    }
    return pages;
}

TEST_F(Indexer, AWindowEndsOnceItsTimeIsSpentAndTheNextTakesUpTheRest) {
    static_assert(AttachmentIndexingLimits{}.windowTime == std::chrono::seconds(30));
    writeScannedPdf(source("scan.pdf"), {{"one"}, {"two"}, {"three"}, {"four"}, {"five"}});
    indexer_ = std::make_unique<ChatAttachmentIndexer>(repository_, nullptr,
                                                       std::make_shared<SlowOCR>(*clock_), clock_);
    ChatAttachment row = attach("scan.pdf");
    // Two pages take 40 s: the window ends there, well short of its 50 pages.
    EXPECT_EQ(row.status, "ready") << row.lastError.value_or("");
    EXPECT_EQ(row.pdfPageCount, 5);
    EXPECT_EQ(row.pdfPagesIndexed, 2);
    EXPECT_FALSE(row.indexComplete);
    EXPECT_EQ(chunkPages(*repository_, row.id), (std::vector<std::int64_t>{1, 2}));
    for (const std::int64_t expected : {4, 5}) {
        indexer_->extendIncompleteAttachments(sessionID);
        EXPECT_EQ(reread(row).pdfPagesIndexed, expected);
    }
    row = reread(row);
    EXPECT_TRUE(row.indexComplete);
    EXPECT_FALSE(row.lastError);
    EXPECT_EQ(chunkPages(*repository_, row.id), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(chunkIndexes(row.id), range(5));
}

TEST_F(Indexer, APdfPageThatOutlastsItsWindowIsCutAndTheDocumentStillMovesOn) {
    writeRawPdf(source("heavy.pdf"),
                {pdfTextContent("Page one of the quarterly report, typed"), heavyPdfPageContent(),
                 pdfTextContent("Page three of the quarterly report, typed")});
    const auto clock = std::make_shared<ReadStepClock>();
    indexer_ = std::make_unique<ChatAttachmentIndexer>(repository_, nullptr, ocr_, clock);
    ChatAttachment row = attach("heavy.pdf");
    ASSERT_EQ(row.status, "ready") << row.lastError.value_or("");
    EXPECT_EQ(row.pdfPageCount, 3);
    EXPECT_EQ(row.pdfPagesIndexed, 1) << "the first window ends at the page it could not finish";
    EXPECT_FALSE(row.indexComplete);

    // A stop in the middle of the page leaves the row as it was.
    std::stop_source stop;
    const int stopAt = clock->reads() + 8;
    clock->onRead = [&stop, stopAt](int read) {
        if (read == stopAt) {
            stop.request_stop();
        }
    };
    indexer_->extendIncompleteAttachments(sessionID, stop.get_token());
    EXPECT_EQ(clock->reads(), stopAt) << "the page went on after the stop";
    EXPECT_EQ(reread(row).pdfPagesIndexed, 1);
    EXPECT_FALSE(reread(row).lastError);

    // A whole window is not enough for the page: it is skipped with a note.
    indexer_->extendIncompleteAttachments(sessionID);
    EXPECT_EQ(reread(row).pdfPagesIndexed, 2);
    indexer_->extendIncompleteAttachments(sessionID);
    row = reread(row);
    EXPECT_EQ(row.pdfPagesIndexed, 3);
    EXPECT_TRUE(row.indexComplete);
    EXPECT_FALSE(row.lastError);
    const auto chunks = repository_->attachmentChunks(row.id);
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[1].pageNumber, 2);
    EXPECT_EQ(chunks[1].text, "[Page 2 was not read: reading it takes longer than 30 s.]");
    EXPECT_EQ(chunks[2].text, "Page three of the quarterly report, typed");
}

TEST_F(Indexer, AWindowEndsAtItsTextBudgetAndADocumentStopsAtItsOwnWithANote) {
    indexer_ = std::make_unique<ChatAttachmentIndexer>(
        repository_, nullptr, ocr_, clock_,
        AttachmentIndexingLimits{.windowTextBytes = 3000, .documentTextBytes = 7000});
    writeFile(source("long.txt"), std::string(10 * 2800, 't'));
    ChatAttachment row = attach("long.txt");
    // The second segment would take the window past 3000 bytes: it ends before it.
    EXPECT_EQ(row.pdfPageCount, 10);
    EXPECT_EQ(row.pdfPagesIndexed, 1);
    EXPECT_FALSE(row.indexComplete);
    indexer_->extendIncompleteAttachments(sessionID);
    EXPECT_EQ(reread(row).pdfPagesIndexed, 2);

    // 5600 characters stored: the third segment is cut where the document's 7000 bytes end.
    indexer_->extendIncompleteAttachments(sessionID);
    row = reread(row);
    EXPECT_EQ(row.pdfPagesIndexed, 3);
    EXPECT_TRUE(row.indexComplete);
    EXPECT_FALSE(row.lastError);
    const std::string note = "[The rest of this document was not read: its text is larger than 7 KB.]";
    EXPECT_EQ(row.extractedCharCount, 7000 + 2 + static_cast<std::int64_t>(note.size()));
    const auto chunks = repository_->attachmentChunks(row.id);
    ASSERT_FALSE(chunks.empty());
    EXPECT_TRUE(chunks.back().text.ends_with("\n\n" + note)) << chunks.back().text;
    EXPECT_EQ(chunks.back().pageNumber, 3);
    indexer_->extendIncompleteAttachments(sessionID);
    EXPECT_EQ(reread(row).pdfPagesIndexed, 3) << "a capped document is not read further";
}

TEST_F(Indexer, AWorkbookThatExpandsAsItIsReadKeepsItsCapsBeforeItIsChunked) {
    indexer_ = std::make_unique<ChatAttachmentIndexer>(
        repository_, nullptr, ocr_, clock_,
        AttachmentIndexingLimits{.windowTextBytes = 3000, .documentTextBytes = 7000});
    // Five sheets of 60 cells, each showing one shared string of 1000 bytes: 60 KB a sheet.
    std::string rows;
    for (int i = 1; i <= 60; ++i) {
        rows += "<row><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
    }
    std::vector<std::pair<std::string, std::string>> parts = {
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\"/><sheet name=\"B\"/><sheet name=\"C\"/>"
                            "<sheet name=\"D\"/><sheet name=\"E\"/></sheets></workbook>"},
        {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(1000, 'y') + "</t></si></sst>"}};
    for (int sheet = 1; sheet <= 5; ++sheet) {
        parts.emplace_back("xl/worksheets/sheet" + std::to_string(sheet) + ".xml",
                           "<worksheet><sheetData>" + rows + "</sheetData></worksheet>");
    }
    writeZip(source("cells.xlsx"), parts);
    ChatAttachment row = attach("cells.xlsx");
    ASSERT_EQ(row.status, "ready") << row.lastError.value_or("");
    const std::string windowNote = "[The rest of page 1 was not read: its text is larger than 3 KB.]";
    const std::string documentNote =
        "[The rest of this document was not read: its text is larger than 7 KB.]";
    std::int64_t stored = 0;
    for (int window = 1; !row.indexComplete; ++window) {
        ASSERT_LE(window, 5);
        EXPECT_EQ(row.pdfPagesIndexed, window) << "each window cuts its one sheet and moves on";
        EXPECT_LE(row.extractedCharCount - stored, 3000 + 2 + static_cast<std::int64_t>(windowNote.size()));
        stored = row.extractedCharCount;
        indexer_->extendIncompleteAttachments(sessionID);
        row = reread(row);
    }
    EXPECT_FALSE(row.lastError);
    EXPECT_LE(row.extractedCharCount, 7000 + 2 + static_cast<std::int64_t>(documentNote.size()));
    EXPECT_LT(row.pdfPagesIndexed, 5);
    const auto chunks = repository_->attachmentChunks(row.id);
    EXPECT_TRUE(chunks.front().text.ends_with(windowNote)) << chunks.front().text;
    EXPECT_TRUE(chunks.back().text.ends_with(documentNote)) << chunks.back().text;
}

TEST_F(Indexer, ADocumentIsParsedOnceForAllItsWindows) {
    // 52 segments of a Word body: a first window of 50 and one extension.
    const std::string text(51 * 2800 + 1, 'w');
    writeZip(source("long.docx"),
             {{"word/document.xml", docxDocumentXml("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>")}});
    ChatAttachment row = attach("long.docx");
    ASSERT_EQ(row.status, "ready") << row.lastError.value_or("");
    EXPECT_EQ(row.pdfPagesIndexed, 50);

    // The stored copy is spoiled behind the indexer's back, size and time
    // kept: the next window reads the body parsed by the first.
    const auto modified = std::filesystem::last_write_time(row.localPath);
    writeFile(row.localPath, std::string(static_cast<std::size_t>(row.byteSize), 'x'));
    std::filesystem::last_write_time(row.localPath, modified);
    indexer_->extendIncompleteAttachments(sessionID);
    row = reread(row);
    EXPECT_FALSE(row.lastError) << *row.lastError;
    EXPECT_TRUE(row.indexComplete);
    EXPECT_EQ(row.pdfPagesIndexed, 52);
    EXPECT_EQ(chunkPages(*repository_, row.id).back(), 52);
    EXPECT_EQ(repository_->attachmentChunks(row.id).back().text.back(), 'w');
}

TEST_F(Indexer, WaitingGivesUpAfterTwoHundredPolls) {
    const ChatAttachment row = repository_->insertChatAttachment(
        std::nullopt, sessionID, "x.txt", std::nullopt, "/nowhere", 1, 0, std::nullopt, 0, "embedding");
    const auto start = clock_->now();
    auto waiting = std::async(std::launch::async, [&] { return indexer_->waitUntilReady(row.id); });
    while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (clock_->waiterCount() > 0) {
            clock_->advance(ChatAttachmentIndexer::readyPollInterval);
        } else {
            std::this_thread::yield();
        }
    }
    EXPECT_GE(clock_->now() - start, std::chrono::seconds(10));
    EXPECT_EQ(attachmentErrorOf([&] { waiting.get(); }),
              ChatAttachmentError::extractionFailed("timed out waiting for attachment indexing"));

    std::stop_source stop;
    auto cancelled =
        std::async(std::launch::async, [&] { return indexer_->waitUntilReady(row.id, stop.get_token()); });
    clock_->awaitWaiters(1);
    stop.request_stop();
    EXPECT_THROW(cancelled.get(), CancelledError);
}

TEST_F(Indexer, IngestRefusesBadIdsAndOversizedFilesWithoutARow) {
    writeFile(source("a.txt"), "a");
    EXPECT_THROW(indexer_->ingest(sessionID, source("a.txt"), "a.txt", std::nullopt, "../escape"),
                 ChatAttachmentError);
    EXPECT_THROW(indexer_->ingest("../other", source("a.txt"), "a.txt", std::nullopt), ChatAttachmentError);
    writeFile(source("big.bin"), "");
    std::filesystem::resize_file(source("big.bin"), 41'943'041);
    EXPECT_THROW(indexer_->ingest(sessionID, source("big.bin"), "big.bin", std::nullopt),
                 ChatAttachmentError);
    EXPECT_TRUE(repository_->chatAttachments(sessionID).empty());
}

} // namespace
} // namespace kelvor::testing
