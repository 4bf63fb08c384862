#pragma once

#include "attachments/OpenDocumentCache.h"
#include "attachments/extract/ExtractedDocument.h"
#include "runtime/Clock.h"
#include "runtime/TaskGroup.h"
#include "store/ChatRecords.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvor {

class ImageDescribing;
class ImageFrame;
class MemoryRepository;
class OCR;

// What one window and one document of an attachment may take. A window ends
// early, between two units, once it has read for `windowTime` (on the
// indexer's clock) or produced `windowTextBytes` of text; the next window
// takes up the rest. A document stops once its text reaches
// `documentTextBytes`: its last window ends with a note saying so, and the
// attachment is complete.
struct AttachmentIndexingLimits {
    std::chrono::seconds windowTime{30};
    std::size_t windowTextBytes = WindowBudget::defaultTextBytes;
    std::int64_t documentTextBytes = maximumExtractedTextBytes;
};

// Turns files attached to a chat into material the assistant can use: copies
// each into the attachment store, records it, and in the background extracts
// its text, keeps a small document whole or chunks and embeds a large one,
// window by window (the first window at once, one more per chat turn).
//
// A window reads at most its units, and ends early between two units once its
// budget (AttachmentIndexingLimits) is spent; the next window takes up the
// rest. A PDF page still being read when the window's time runs out is cut
// and read again by the next window; one that alone outlasts a whole window
// is skipped with a note (DocumentSource::read). A document opened
// by one window is kept open for the next while it is incomplete, so it is
// parsed once rather than once per window.
//
// A monitor: its state is the two in-flight sets with their work's stops
// (under one mutex, never held across repository, extractor or model calls)
// and the open documents
// (OpenDocumentCache, its own lock). All operations block
// their caller's thread and are thread-safe. Background work (ingest's
// pipeline, window extension, resumption at start) runs in the indexer's
// TaskGroup; shutdown() (and the destructor) stops and joins it, leaving
// interrupted rows in their non-final status for the next start to resume.
class ChatAttachmentIndexer {
public:
    // Units per window after the first: PDF pages and Office units, and
    // 2800-character plain-text segments.
    static constexpr std::int64_t pageWindow = 50;
    static constexpr std::int64_t textSegmentWindow = 100;
    // Documents of at most this many characters, complete after one window, are kept inline.
    static constexpr std::int64_t inlineCharacterLimit = 8000;
    static constexpr int readyPolls = 200;
    static constexpr std::chrono::milliseconds readyPollInterval{50};

    // imageDescriber may be null (images are then read by OCR alone); the
    // others may not (std::invalid_argument).
    ChatAttachmentIndexer(std::shared_ptr<MemoryRepository> repository,
                          std::shared_ptr<ImageDescribing> imageDescriber, std::shared_ptr<OCR> ocr,
                          std::shared_ptr<Clock> clock = Clock::steady(),
                          AttachmentIndexingLimits limits = {});
    ChatAttachmentIndexer(const ChatAttachmentIndexer&) = delete;
    ChatAttachmentIndexer& operator=(const ChatAttachmentIndexer&) = delete;
    ~ChatAttachmentIndexer();

    // Copies the file, inserts its "pending" row and starts indexing in the
    // background; returns the row at once. Throws the store's errors
    // (ChatAttachmentError, system errors) and the repository's.
    ChatAttachment ingest(const std::string& sessionID, const std::filesystem::path& sourceFile,
                          const std::string& fileName, const std::optional<std::string>& mimeType,
                          const std::optional<std::string>& attachmentID = std::nullopt);

    // Starts, in the background, one window of every incomplete attachment of the thread.
    void scheduleExtension(const std::string& sessionID);

    // Restarts, in the background, every attachment a crash left in "pending",
    // "extracting", "chunking" or "embedding" (its partial chunks cleared first).
    // The composition root calls it once at start.
    void resumeInterruptedAttachments();

    // The pipeline: re-indexes a changed stored copy, returns a "ready" row
    // unchanged, else extracts and stores the first window. One pipeline per
    // id runs at a time; a second caller waits as waitUntilReady does.
    ChatAttachment indexAttachment(const std::string& attachmentID, std::stop_token stop = {});

    // One more window of each "ready", incomplete attachment of the thread, in
    // order. Throws only when the thread's attachments cannot be listed.
    void extendIncompleteAttachments(const std::string& sessionID, std::stop_token stop = {});

    // One more window of one attachment; failures are stored as its last
    // error, never thrown.
    void extendPageWindow(const std::string& attachmentID, std::stop_token stop = {});

    // Polls the row (200 times, 50 ms apart) until "ready"; "failed" throws
    // extractionFailed with the stored error, a timeout extractionFailed
    // "timed out waiting for attachment indexing", a stop CancelledError.
    ChatAttachment waitUntilReady(const std::string& attachmentID, std::stop_token stop = {});

    // An image's description (when a describer is present) and OCR text, the
    // file decoded once for both; never throws but CancelledError.
    std::string describeImage(const std::filesystem::path& imageFile, std::stop_token stop = {});

    // Removes an attachment the user took back: stops its indexing (its
    // pipeline and its window extension, which see a stop within about a
    // second: between a decode's scans, the tower's blocks, generated tokens,
    // recognised words and stored chunks), waits for that work to end, then
    // deletes its stored copy and its row with its chunks. Throws the
    // store's and the repository's errors.
    void deleteAttachment(const std::string& sessionID, const std::string& attachmentID);

    // Stops and joins the background work. Later background starts do nothing.
    void shutdown();

    // Blocks until no background work is running (for tests and orderly stops).
    void waitForBackgroundWork();

    // ---- The turn's attachment context (stateless; reads the repository) ----

    struct TurnContext {
        nlohmann::json metadata = nlohmann::json::object();
        std::optional<std::string> contextText;
    };

    // The metadata for the user message and the context text of the turn.
    // Throws AttachmentReferenceError for a missing, foreign or not-ready
    // attachment, and the repository's errors.
    static TurnContext turnAttachmentContext(const std::vector<std::string>& attachmentIDs,
                                             const std::string& sessionID, MemoryRepository& repository,
                                             bool reminderWanted);
    static std::vector<ChatAttachment> resolveAttachments(const std::vector<std::string>& attachmentIDs,
                                                          const std::string& sessionID,
                                                          MemoryRepository& repository);
    static std::unordered_map<std::string, std::string>
    uniqueDisplayNames(const std::vector<ChatAttachment>& rows);
    static std::string fileSummary(const ChatAttachment& attachment);
    static std::string attachedFilesBlock(const std::vector<ChatAttachment>& rows,
                                          const std::unordered_map<std::string, std::string>& displayNames);
    static std::string availableFilesNote(const std::vector<ChatAttachment>& rows,
                                          const std::unordered_map<std::string, std::string>& displayNames);

    // The attached-files block's length limit (grapheme clusters) and marker.
    static constexpr std::size_t attachedFilesBlockLimit = 32000;

private:
    // How a window is stored.
    struct Window {
        std::int64_t unitCount = 1;
        std::int64_t unitsIndexed = 1;
        bool complete = true;
        std::int64_t firstChunkIndex = 0;
        std::int64_t priorCharacters = 0;
        bool emptyWindowAllowed = false;
        bool extension = false;
    };

    ChatAttachment runPipeline(const std::string& attachmentID, std::stop_token stop);
    ChatAttachment extractText(const std::string& attachmentID, const std::filesystem::path& file,
                               const std::optional<std::string>& mimeType, std::stop_token stop);
    ChatAttachment extractFirstWindow(const std::string& attachmentID, const std::filesystem::path& file,
                                      const std::optional<std::string>& mimeType, std::stop_token stop);
    // Reads the next window of an opened document (the first when `extended`
    // is empty) within its time budget, stores it, and keeps the document
    // open for the next window while the attachment is incomplete.
    ChatAttachment indexWindow(const std::string& attachmentID, const std::filesystem::path& file,
                               const std::optional<std::string>& mimeType,
                               const std::optional<OpenDocumentCache::Key>& key,
                               std::unique_ptr<DocumentSource> source,
                               const std::optional<ChatAttachment>& extended, std::stop_token stop);
    static std::int64_t unitsPerWindow(const std::filesystem::path& file,
                                       const std::optional<std::string>& mimeType);
    static std::optional<OpenDocumentCache::Key> documentKey(const std::string& attachmentID,
                                                             const std::filesystem::path& file);
    ChatAttachment chunkAndEmbed(const std::string& attachmentID, const ExtractedDocument& document,
                                 const Window& window, std::stop_token stop);
    void extendWindow(const std::string& attachmentID, std::stop_token stop);
    // The description (the model's work bounded by a window's time) and the
    // OCR text of a decoded image; never throws but CancelledError.
    std::string describeFrame(const ImageFrame& image, std::stop_token stop);
    void recordExtensionError(const std::string& attachmentID, const std::string& message);

    // An id's place in one of the in-flight sets for as long as its work
    // runs, and that work's own stop: the caller's stop, or deleteAttachment.
    class WorkClaim;

    const std::shared_ptr<MemoryRepository> repository_;
    const std::shared_ptr<ImageDescribing> imageDescriber_;
    const std::shared_ptr<OCR> ocr_;
    const std::shared_ptr<Clock> clock_;
    const AttachmentIndexingLimits limits_;

    std::mutex mutex_;
    std::set<std::string> inFlight_;
    std::set<std::string> extensionInFlight_;
    std::multimap<std::string, std::stop_source> workStops_; // one per running claim
    std::set<std::string> deleting_;                         // ids deleteAttachment is stopping
    std::condition_variable workEnded_;
    OpenDocumentCache openDocuments_{2};

    TaskGroup background_; // last: its tasks use the members above
};

} // namespace kelvor
