#include "attachments/ChatAttachmentIndexer.h"

#include "attachments/ChatAttachmentError.h"
#include "attachments/ChatAttachmentStore.h"
#include "attachments/DocumentChunker.h"
#include "attachments/extract/DocumentText.h"
#include "attachments/extract/FileTypes.h"
#include "attachments/extract/ImageText.h"
#include "attachments/extract/PdfText.h"
#include "inference/ImageDescribing.h"
#include "platform/ocr/OCR.h"
#include "platform/random/SecureRandom.h"
#include "repository/MemoryRepository.h"
#include "runtime/CancelledError.h"
#include "runtime/TaskContext.h"
#include "store/RepositoryError.h"
#include "util/Text.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace kelvor {

namespace fs = std::filesystem;
using Update = MemoryRepository::ChatAttachmentUpdate;

namespace {

constexpr std::int64_t imageDescriptionMaxTokens = 1800;

const std::string& imageDescriptionPrompt() {
    static const std::string prompt =
        "You are extracting text from an image attachment for a personal knowledge assistant.\n"
        "Produce a detailed textual representation of the image, sticking to the information in the image:\n"
        "- Transcribe all visible text verbatim.\n"
        "- Render tables as Markdown (use HTML only if the table truly needs it).\n"
        "- For charts/graphs, give the title and axis labels, then list the\n"
        "  underlying data as a table of series and values (read them off as\n"
        "  precisely as the image allows).\n"
        "- For diagrams/flowcharts, list the nodes and the relationships between them.\n"
        "- Describe any other meaningful visual content. Do note that you might get actual visuals "
        "alongside\n"
        "with text-leaning stuff like charts, documents, etc. In the case of actual images, do describe the "
        "image "
        "content as well.\n"
        "Be detailed and accurate. Do not invent text, numbers, or detail that is\n"
        "not present in the image. Do remember that an AI chatbot will use your description text to answer "
        "user "
        "queries\n"
        "about the image, so you are supposed to extract all kinds of useful information. ";
    return prompt;
}

} // namespace

ChatAttachmentIndexer::ChatAttachmentIndexer(std::shared_ptr<MemoryRepository> repository,
                                             std::shared_ptr<ImageDescribing> imageDescriber,
                                             std::shared_ptr<OCR> ocr, std::shared_ptr<Clock> clock,
                                             AttachmentIndexingLimits limits)
    : repository_(std::move(repository)),
      imageDescriber_(std::move(imageDescriber)),
      ocr_(std::move(ocr)),
      clock_(std::move(clock)),
      limits_(limits) {
    if (!repository_ || !ocr_ || !clock_) {
        throw std::invalid_argument("ChatAttachmentIndexer needs a repository, an OCR and a clock");
    }
}

ChatAttachmentIndexer::~ChatAttachmentIndexer() {
    shutdown();
}

void ChatAttachmentIndexer::shutdown() {
    background_.stopAndJoinAll();
}

void ChatAttachmentIndexer::waitForBackgroundWork() {
    background_.waitUntilIdle();
}

class ChatAttachmentIndexer::WorkClaim {
public:
    WorkClaim(ChatAttachmentIndexer& owner, std::set<std::string>& set, std::string id,
              const std::stop_token& stop)
        : owner_(owner), set_(set), id_(std::move(id)) {
        {
            const std::lock_guard lock(owner_.mutex_);
            if (owner_.deleting_.contains(id_) || !set_.insert(id_).second) {
                return;
            }
            entry_ = owner_.workStops_.emplace(id_, std::stop_source());
        }
        link_.emplace(stop, Forward{(*entry_)->second});
    }
    WorkClaim(const WorkClaim&) = delete;
    WorkClaim& operator=(const WorkClaim&) = delete;
    ~WorkClaim() {
        if (!entry_) {
            return;
        }
        link_.reset();
        const std::lock_guard lock(owner_.mutex_);
        set_.erase(id_);
        owner_.workStops_.erase(*entry_);
        owner_.workEnded_.notify_all();
    }

    // False when the id was taken (or is being deleted): the work must not run.
    [[nodiscard]] bool claimed() const { return entry_.has_value(); }
    [[nodiscard]] std::stop_token token() const { return (*entry_)->second.get_token(); }

private:
    struct Forward {
        std::stop_source source;
        void operator()() noexcept { source.request_stop(); }
    };

    ChatAttachmentIndexer& owner_;
    std::set<std::string>& set_;
    const std::string id_;
    std::optional<std::multimap<std::string, std::stop_source>::iterator> entry_;
    std::optional<std::stop_callback<Forward>> link_;
};

void ChatAttachmentIndexer::deleteAttachment(const std::string& sessionID, const std::string& attachmentID) {
    {
        std::unique_lock lock(mutex_);
        deleting_.insert(attachmentID);
        const auto [first, last] = workStops_.equal_range(attachmentID);
        for (auto it = first; it != last; ++it) {
            it->second.request_stop();
        }
        workEnded_.wait(lock, [&] { return !workStops_.contains(attachmentID); });
    }
    try {
        ChatAttachmentStore::removeAttachmentFiles(sessionID, attachmentID);
        repository_->deleteChatAttachment(attachmentID);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        deleting_.erase(attachmentID);
        throw;
    }
    const std::lock_guard lock(mutex_);
    deleting_.erase(attachmentID);
}

ChatAttachment ChatAttachmentIndexer::ingest(const std::string& sessionID, const fs::path& sourceFile,
                                             const std::string& fileName,
                                             const std::optional<std::string>& mimeType,
                                             const std::optional<std::string>& attachmentID) {
    const std::string id = attachmentID.value_or(randomUuid().upperText());
    const fs::path copy = ChatAttachmentStore::importFile(sessionID, id, sourceFile, fileName);
    const ChatAttachmentStore::FileIdentity identity = ChatAttachmentStore::fileIdentity(copy);
    ChatAttachment row =
        repository_->insertChatAttachment(id, sessionID, fileName, mimeType, copy.string(), identity.byteSize,
                                          0, std::nullopt, identity.modifiedAt, "pending");
    background_.start([this, id](std::stop_token stop) { indexAttachment(id, stop); });
    return row;
}

void ChatAttachmentIndexer::scheduleExtension(const std::string& sessionID) {
    background_.start(
        [this, sessionID](std::stop_token stop) { extendIncompleteAttachments(sessionID, stop); });
}

void ChatAttachmentIndexer::resumeInterruptedAttachments() {
    for (const ChatAttachment& row : repository_->unfinishedChatAttachments()) {
        background_.start([this, id = row.id](std::stop_token stop) {
            const WorkClaim claim(*this, inFlight_, id, stop);
            if (!claim.claimed()) {
                return;
            }
            Update reset;
            reset.extractedCharCount = 0;
            reset.extractedText.emplace();
            reset.pdfPageCount.emplace();
            reset.pdfPagesIndexed = 0;
            reset.indexComplete = true;
            repository_->updateChatAttachment(id, reset);
            runPipeline(id, claim.token());
        });
    }
}

ChatAttachment ChatAttachmentIndexer::indexAttachment(const std::string& attachmentID, std::stop_token stop) {
    const WorkClaim claim(*this, inFlight_, attachmentID, stop);
    if (!claim.claimed()) {
        return waitUntilReady(attachmentID, stop);
    }
    return runPipeline(attachmentID, claim.token());
}

ChatAttachment ChatAttachmentIndexer::runPipeline(const std::string& attachmentID, std::stop_token stop) {
    std::optional<ChatAttachment> row = repository_->chatAttachment(attachmentID);
    if (!row) {
        throw RepositoryError::chatAttachmentNotFound(attachmentID);
    }
    const auto identity = ChatAttachmentStore::fileIdentity(row->localPath);
    if (identity.byteSize != row->byteSize || identity.modifiedAt != row->fileModifiedAt) {
        repository_->clearAttachmentChunks(attachmentID);
        Update reset;
        reset.extractedCharCount = 0;
        reset.extractedText.emplace();
        reset.byteSize = identity.byteSize;
        reset.fileModifiedAt = identity.modifiedAt;
        reset.lastError.emplace();
        reset.pdfPageCount.emplace();
        reset.pdfPagesIndexed = 0;
        reset.indexComplete = true;
        row = repository_->updateChatAttachment(attachmentID, reset);
        if (!row) {
            throw RepositoryError::chatAttachmentNotFound(attachmentID);
        }
        return extractText(attachmentID, row->localPath, row->mimeType, stop);
    }
    if (row->status == "ready") {
        return *row;
    }
    return extractText(attachmentID, row->localPath, row->mimeType, stop);
}

ChatAttachment ChatAttachmentIndexer::extractText(const std::string& attachmentID, const fs::path& file,
                                                  const std::optional<std::string>& mimeType,
                                                  std::stop_token stop) {
    // Chunks of an earlier first window (a crash, or a failure half-way through
    // storing) would collide with this window's indexes.
    if (repository_->countAttachmentChunks(attachmentID) > 0) {
        repository_->clearAttachmentChunks(attachmentID);
    }
    Update extracting;
    extracting.status = "extracting";
    extracting.lastError.emplace();
    if (!repository_->updateChatAttachment(attachmentID, extracting)) {
        throw RepositoryError::chatAttachmentNotFound(attachmentID);
    }
    try {
        return extractFirstWindow(attachmentID, file, mimeType, stop);
    } catch (const CancelledError&) {
        throw; // stopped, not failed: the row is resumed at the next start
    } catch (...) {
        Update failed;
        failed.status = "failed";
        failed.lastError.emplace(ChatAttachmentStore::userFacingMessage(std::current_exception()));
        try {
            repository_->updateChatAttachment(attachmentID, failed);
        } catch (...) {
            // The extraction error is the one to report.
        }
        throw;
    }
}

ChatAttachment ChatAttachmentIndexer::extractFirstWindow(const std::string& attachmentID,
                                                         const fs::path& file,
                                                         const std::optional<std::string>& mimeType,
                                                         std::stop_token stop) {
    const std::optional<OpenDocumentCache::Key> key = documentKey(attachmentID, file);
    std::unique_ptr<DocumentSource> source;
    if (isPlainTextAttachment(file, mimeType) && !officeKindOf(file, mimeType)) {
        std::unique_ptr<SegmentedTextSource> text = openPlainTextSource(file);
        if (text->characterCount() <= inlineCharacterLimit) {
            const ExtractedDocument document({ExtractedPage{1, text->text(), "plain-text"}});
            return chunkAndEmbed(attachmentID, document, {}, stop);
        }
        source = std::move(text);
    } else {
        source = openDocumentSource(*ocr_, file, mimeType);
    }
    if (source) {
        return indexWindow(attachmentID, file, mimeType, key, std::move(source), std::nullopt, stop);
    }
    if (isImageAttachment(file, mimeType)) {
        // Decoded once for the describer and OCR. Too large an image is refused from its header, one
        // that cannot be decoded fails: "ready" with no text would hide that nothing was read.
        const WindowBudget budget(*clock_, limits_.windowTime, stop);
        const DecodedImageFrame image = decodeImageWithinLimit(file, budget);
        const ExtractedDocument document({ExtractedPage{1, describeFrame(*image.frame, stop), "vision"}});
        return chunkAndEmbed(attachmentID, document, {}, stop);
    }
    return chunkAndEmbed(attachmentID, extractDocumentText(*ocr_, file, mimeType), {}, stop);
}

std::int64_t ChatAttachmentIndexer::unitsPerWindow(const fs::path& file,
                                                   const std::optional<std::string>& mimeType) {
    return !officeKindOf(file, mimeType) && isPlainTextAttachment(file, mimeType) ? textSegmentWindow
                                                                                  : pageWindow;
}

std::optional<OpenDocumentCache::Key> ChatAttachmentIndexer::documentKey(const std::string& attachmentID,
                                                                         const fs::path& file) {
    try {
        return OpenDocumentCache::Key{attachmentID, file.string(), ChatAttachmentStore::fileIdentity(file)};
    } catch (...) {
        return std::nullopt; // not kept: the next window opens the file and reports what is wrong
    }
}

ChatAttachment ChatAttachmentIndexer::indexWindow(const std::string& attachmentID, const fs::path& file,
                                                  const std::optional<std::string>& mimeType,
                                                  const std::optional<OpenDocumentCache::Key>& key,
                                                  std::unique_ptr<DocumentSource> source,
                                                  const std::optional<ChatAttachment>& extended,
                                                  std::stop_token stop) {
    const std::int64_t count = extended ? *extended->pdfPageCount : source->unitCount();
    const std::int64_t start = extended ? extended->pdfPagesIndexed : 0;
    const std::int64_t prior = extended ? extended->extractedCharCount : 0;
    // Stored characters are at least as many bytes: what is left of the
    // document's cap bounds the window's text as it is read, inside a unit too,
    // so a document that expands as it is read stops before it is chunked.
    const auto documentLeft =
        static_cast<std::size_t>(std::max<std::int64_t>(0, limits_.documentTextBytes - prior));
    const bool documentBound = documentLeft <= limits_.windowTextBytes;
    const WindowBudget budget(
        *clock_, limits_.windowTime, stop, documentBound ? documentLeft : limits_.windowTextBytes,
        documentBound ? std::optional(static_cast<std::size_t>(limits_.documentTextBytes)) : std::nullopt);
    ExtractedWindow read = source->read({start, start + unitsPerWindow(file, mimeType), false}, budget);
    const std::int64_t end = std::min(read.end, count);
    const bool cutAtCap = read.cut && documentBound; // its note already ends the document
    const bool filled = end < count && prior + static_cast<std::int64_t>(read.document.fullText.size()) >=
                                           limits_.documentTextBytes;
    const bool capped = cutAtCap || filled;
    if (filled && !cutAtCap) {
        std::vector<ExtractedPage> pages = std::move(read.document.pages);
        const std::string note = documentCapNote(limits_.documentTextBytes);
        if (pages.empty()) {
            pages.push_back(ExtractedPage{end, note, "note"});
        } else {
            pages.back().text += "\n\n" + note;
        }
        read.document = ExtractedDocument(std::move(pages));
    }
    const bool complete = end >= count || capped;
    Window window{count, end, complete, 0, 0, !complete, false};
    if (extended) {
        // An empty last window completes the attachment: retrying it every
        // turn would find nothing again.
        window = {count, end, complete, repository_->countAttachmentChunks(attachmentID), prior, true, true};
    } else if (complete && read.document.pages.empty() && isPDFAttachment(file, mimeType)) {
        throw ChatAttachmentError::extractionFailed("no text extracted from PDF");
    }
    ChatAttachment row = chunkAndEmbed(attachmentID, read.document, window, stop);
    if (!complete && key) {
        openDocuments_.keep(*key, std::move(source));
    }
    return row;
}

std::string ChatAttachmentIndexer::describeImage(const fs::path& imageFile, std::stop_token stop) {
    std::optional<DecodedImageFrame> image;
    try {
        image = decodeImageWithinLimit(imageFile, WindowBudget(*clock_, limits_.windowTime, stop));
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        return {}; // neither the describer nor OCR can read it
    }
    return describeFrame(*image->frame, stop);
}

std::string ChatAttachmentIndexer::describeFrame(const ImageFrame& image, std::stop_token stop) {
    std::string description;
    if (imageDescriber_) {
        try {
            // The model's work is bounded by a window's time; what it wrote by then is kept.
            description =
                imageDescriber_->describeImage(image, imageDescriptionPrompt(), imageDescriptionMaxTokens,
                                               InferencePriority::background, stop, limits_.windowTime);
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            description.clear(); // the OCR text may still serve
        }
    }
    std::string ocrText;
    try {
        // Read at full resolution, stopped only by a stop: its text is worth its time.
        ocrText = ocrDecodedImage(*ocr_, image, stop);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        return description;
    }
    if (description.empty()) {
        return ocrText;
    }
    if (ocrText.empty()) {
        return description;
    }
    return description + "\n\n<ocr-text>\n" + ocrText + "\n</ocr-text>";
}

ChatAttachment ChatAttachmentIndexer::chunkAndEmbed(const std::string& attachmentID,
                                                    const ExtractedDocument& document, const Window& window,
                                                    std::stop_token stop) {
    auto reread = [&](const Update& update) {
        auto row = repository_->updateChatAttachment(attachmentID, update);
        if (!row) {
            throw RepositoryError::chatAttachmentNotFound(attachmentID);
        }
        return *row;
    };
    const std::int64_t total = window.priorCharacters + document.charCount;
    auto counters = [&] {
        Update update;
        update.pdfPageCount.emplace(window.unitCount);
        update.pdfPagesIndexed = window.unitsIndexed;
        return update;
    };

    if (document.pages.empty()) {
        if (!window.emptyWindowAllowed) {
            throw ChatAttachmentError::extractionFailed("no text extracted from document");
        }
        Update update = counters();
        update.extractedCharCount = total;
        update.indexComplete = window.complete;
        if (!window.extension) {
            update.status = "ready";
        }
        return reread(update);
    }

    // An extension's progress moves only together with its chunks (below): a
    // window stopped part-way leaves the row as it was and is taken up again.
    if (!window.extension) {
        Update stored = counters();
        stored.extractedCharCount = total;
        stored.status = "chunking";
        reread(stored);
    }

    if (window.firstChunkIndex == 0 && window.complete && total <= inlineCharacterLimit) {
        Update inlineUpdate = counters();
        inlineUpdate.status = "ready";
        inlineUpdate.extractedText.emplace(document.fullText);
        inlineUpdate.indexComplete = true;
        return reread(inlineUpdate);
    }
    if (window.firstChunkIndex == 0) {
        Update clearText;
        clearText.extractedText.emplace();
        reread(clearText);
    }

    std::vector<MemoryRepository::ChatAttachmentChunkInput> inputs;
    for (const ExtractedPage& page : document.pages) {
        for (DocumentChunk& piece : chunkText(page.text, attachmentChunkLength, attachmentChunkOverlap)) {
            inputs.push_back({window.firstChunkIndex + static_cast<std::int64_t>(inputs.size()),
                              page.pageNumber, std::move(piece.text)});
        }
    }
    Update ready = counters();
    ready.extractedCharCount = total;
    ready.status = "ready";
    ready.indexComplete = window.complete;
    if (inputs.empty()) {
        if (!window.emptyWindowAllowed) {
            throw ChatAttachmentError::extractionFailed("no chunks produced");
        }
        return reread(ready);
    }
    if (!window.extension) {
        Update embedding;
        embedding.status = "embedding";
        reread(embedding);
    }
    withInferencePriority(InferencePriority::background,
                          [&] { repository_->insertAttachmentChunks(attachmentID, inputs, stop, ready); });
    return reread({});
}

void ChatAttachmentIndexer::extendIncompleteAttachments(const std::string& sessionID, std::stop_token stop) {
    for (const ChatAttachment& row : repository_->chatAttachments(sessionID)) {
        if (stop.stop_requested()) {
            return;
        }
        if (row.status == "ready" && !row.indexComplete) {
            extendPageWindow(row.id, stop);
        }
    }
}

void ChatAttachmentIndexer::extendPageWindow(const std::string& attachmentID, std::stop_token stop) {
    const WorkClaim claim(*this, extensionInFlight_, attachmentID, stop);
    if (!claim.claimed()) {
        return;
    }
    try {
        extendWindow(attachmentID, claim.token());
    } catch (const CancelledError&) {
        // Stopped: the same window is taken up again by a later turn.
    } catch (...) {
        recordExtensionError(attachmentID, ChatAttachmentStore::userFacingMessage(std::current_exception()));
    }
}

void ChatAttachmentIndexer::recordExtensionError(const std::string& attachmentID,
                                                 const std::string& message) {
    Update update;
    update.lastError.emplace(message);
    try {
        repository_->updateChatAttachment(attachmentID, update);
    } catch (...) {
        // The extension never fails its caller.
    }
}

void ChatAttachmentIndexer::extendWindow(const std::string& attachmentID, std::stop_token stop) {
    const std::optional<ChatAttachment> row = repository_->chatAttachment(attachmentID);
    if (!row || row->status != "ready" || row->indexComplete || !row->pdfPageCount) {
        return;
    }
    const std::int64_t count = *row->pdfPageCount;
    if (row->pdfPagesIndexed >= count) {
        Update complete;
        complete.indexComplete = true;
        repository_->updateChatAttachment(attachmentID, complete);
        return;
    }
    const fs::path file = row->localPath;
    const std::optional<OpenDocumentCache::Key> key = documentKey(attachmentID, file);
    std::unique_ptr<DocumentSource> source = key ? openDocuments_.take(*key) : nullptr;
    if (!source) {
        source = openDocumentSource(*ocr_, file, row->mimeType);
    }
    if (!source) {
        throw ChatAttachmentError::extractionFailed("attachment type does not support page windows");
    }
    indexWindow(attachmentID, file, row->mimeType, key, std::move(source), row, stop);
}

ChatAttachment ChatAttachmentIndexer::waitUntilReady(const std::string& attachmentID, std::stop_token stop) {
    for (int poll = 0; poll < readyPolls; ++poll) {
        if (const auto row = repository_->chatAttachment(attachmentID)) {
            if (row->status == "ready") {
                return *row;
            }
            if (row->status == "failed") {
                throw ChatAttachmentError::extractionFailed(row->lastError.value_or("indexing failed"));
            }
        }
        clock_->sleepFor(readyPollInterval, stop);
    }
    throw ChatAttachmentError::extractionFailed("timed out waiting for attachment indexing");
}

} // namespace kelvor
