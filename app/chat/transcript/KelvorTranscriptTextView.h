#pragma once

#include "chat/ChatMessage.h"
#include "chat/markdown/AnswerPrefetcher.h"
#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/streaming/StreamingDisplayModel.h"
#include "chat/text/ChatTextView.h"
#include "chat/text/PacedDocument.h"
#include "chat/transcript/TranscriptPieces.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvor::app {

class ChatLiveIndicatorHost;
class ChatRichText;
class KelvorTranscriptMessageFooter;

// A whole conversation (presentation `chat`) or meeting transcript
// (`transcript`) as one selectable, read-only text: the user's bubbles and
// file chips on the right, answers as rendered Markdown (or participants'
// panels) on the left.
//
// The text holds two regions. The committed text (`cachedMessages`) is
// rendered again only when the list of message ids changes or the text
// width moves by more than 0.5, and then only what changed: a message keeps
// its rendering while its id and text stay (bubbles and entries also while
// the width stays). After it comes the draft of the answer being streamed,
// edited in place: each committed segment is rendered once (whatever its
// text becomes later), the tail is replaced on every update, and the
// tool-step chips only when asked. A live indicator (`ChatLiveIndicatorHost`,
// a child of the viewport) floats over an empty line reserved at the very
// end while `draftIndicator` is set.
//
// Long text never holds the window: answers are rendered top-level block by
// block and written into the document a bounded amount per step
// (`PacedDocument`), a step at once and the rest on later turns of the event
// loop; a long answer is parsed off the main thread. Typeset math and
// coloured code arrive later from `ChatRichText`: only the blocks that showed
// a fallback for what arrived are rendered again, in place.
//
// Pointer: hovering one's own message in `chat` shows its date and a copy
// button under the bubble; in `transcript` hovering an entry shows its side
// label beside it. A file chip opens on a click and has a menu ("Open",
// "Show in Folder", "Save As…", "Preview").
// Main thread only; nothing fails (a width of 0 or less renders nothing).
class KelvorTranscriptTextView final : public ChatTextView {
    Q_OBJECT

public:
    // One rendered message: its body's range in the text (the separator
    // before it is not part of it).
    struct MessageSpan {
        std::string id;
        ChatMessage::Role role = ChatMessage::Role::user;
        QString content;
        std::chrono::system_clock::time_point timestamp;
        qsizetype location = 0;
        qsizetype length = 0;
    };

    // What the chip actions do; by default the desktop's (opening with the
    // file's application, showing it in the file manager, "Save As…", the
    // preview window).
    struct AttachmentActions {
        std::function<void(const ChatMessageAttachment&)> open;
        std::function<void(const ChatMessageAttachment&)> showInFolder;
        std::function<void(const ChatMessageAttachment&)> saveAs;
        std::function<void(const ChatMessageAttachment&)> preview;
    };

    // `richText` null: the process's shared caches.
    explicit KelvorTranscriptTextView(ChatRichText* richText = nullptr, QWidget* parent = nullptr);
    ~KelvorTranscriptTextView() override;

    // Set once by the host.
    void setPresentation(KelvorTranscriptPresentation presentation) { presentation_ = presentation; }
    [[nodiscard]] KelvorTranscriptPresentation presentation() const { return presentation_; }
    // The room left and right of the text (default 22); above and below it is 14.
    void setHorizontalInset(qreal inset);
    [[nodiscard]] qreal horizontalInset() const;

    // Per message id, the label shown beside a hovered entry (`transcript`);
    // read when the hover shows, so changing it renders nothing.
    void setSideLabels(std::map<std::string, QString> labels) { sideLabels_ = std::move(labels); }
    void setCachedMessages(std::vector<ChatMessage> messages) { cachedMessages_ = std::move(messages); }
    [[nodiscard]] const std::vector<ChatMessage>& cachedMessages() const { return cachedMessages_; }

    // Full render of `cachedMessages` when their ids or the width (by more
    // than 0.5; none: the current text width) changed.
    void rerenderIfNeeded(std::optional<qreal> width = std::nullopt);

    void setDraftSegments(std::vector<AssistantSegment> segments) { draftSegments_ = std::move(segments); }
    void setDraftTail(std::string tail) { draftTail_ = std::move(tail); }
    void setDraftToolSteps(std::vector<ChatMessage::ToolStep> steps) { draftToolSteps_ = std::move(steps); }
    void setDraftIndicator(std::optional<StreamingActivityPhase> indicator) {
        draftIndicator_ = std::move(indicator);
    }
    // Brings the draft region up to date; with `refreshSteps` the tool-step
    // chips are rebuilt too (otherwise they stay as they were).
    void applyDraft(bool refreshSteps);
    // Ends the draft: its fields emptied, its text removed, the indicator hidden.
    void clearDraft();
    // Deletes the draft's text and resets its bookkeeping.
    void removeDraft();

    // What the text holds now.
    [[nodiscard]] const std::vector<MessageSpan>& spans() const { return spans_; }
    [[nodiscard]] const std::vector<AttachmentHit>& attachmentHits() const { return attachmentHits_; }
    [[nodiscard]] qsizetype storageLength() const;
    // The regions' lengths in the document as it stands now.
    [[nodiscard]] qsizetype committedLength() const;
    [[nodiscard]] qsizetype draftSeparatorLength() const;
    [[nodiscard]] qsizetype draftChipsLength() const;
    [[nodiscard]] qsizetype draftSegmentsLength() const;
    [[nodiscard]] qsizetype draftSpacerLength() const { return draftSpacerLength_; }
    [[nodiscard]] qreal lastTranscriptWidth() const { return lastTranscriptWidth_; }
    // Full renders and segment renders so far (benchmarks, tests).
    [[nodiscard]] int fullRenderCount() const { return fullRenderCount_; }
    [[nodiscard]] int segmentRenderCount() const { return segmentRenderCount_; }
    // Nothing is left to render or write: the text shows everything asked.
    [[nodiscard]] bool isSettled() const;

    // How much one step may do: the document's budget, how much Markdown
    // source one step renders (at least one block), and how long an answer
    // is still parsed on the main thread.
    struct Pacing {
        PacingBudget document;
        qsizetype renderCharacters = 4096;
        // Longer answers are parsed off the main thread.
        qsizetype parseOnMainThread = 65536;
        // A step that has rendered `untimedCharacters` of source renders no
        // further block once it has run `renderTime`: on a loaded machine
        // the thread waits for a core in the middle of a step, and the
        // window must still get its frames (a short answer still renders in one).
        std::chrono::steady_clock::duration renderTime = std::chrono::milliseconds(8);
        qsizetype untimedCharacters = 1024;
    };
    [[nodiscard]] const Pacing& pacing() const { return pacing_; }
    // The most one step did so far (tests, benchmarks): the document's steps,
    // the Markdown source rendered in one step apart from a single block
    // larger than the budget (`largestSingleBlock`, formatted alone; a code
    // block only copies its tokens and a block past `maximumFormattedBlock`
    // its plain text, neither counted), and the longest answer parsed on the
    // main thread.
    struct StepRecord {
        PacingRecord document;
        qsizetype mostRendered = 0;
        qsizetype largestSingleBlock = 0;
        qsizetype mostParsed = 0;
        int renderSteps = 0;
    };
    [[nodiscard]] StepRecord stepRecord() const;
    // The text of the storage in [from, from + length).
    [[nodiscard]] QString storageText(qsizetype from, qsizetype length) const;

    // The indicator (null until first needed) and its reserved height.
    [[nodiscard]] ChatLiveIndicatorHost* indicatorHost() const { return indicatorHost_; }
    [[nodiscard]] int indicatorHostHeight() const { return indicatorHostHeight_; }

    // Hover state.
    [[nodiscard]] KelvorTranscriptMessageFooter& messageFooter() const { return *messageFooter_; }
    [[nodiscard]] const std::optional<std::string>& hoveredMessageID() const { return hoveredMessageID_; }
    [[nodiscard]] const std::optional<QString>& hoveredContent() const { return hoveredContent_; }
    // The message's rectangle on screen, in document coordinates.
    [[nodiscard]] std::optional<QRectF> messageFooterFrame(const MessageSpan& span) const;
    // The chip under a viewport point.
    [[nodiscard]] std::optional<AttachmentHit> attachmentHit(QPoint viewportPoint) const;

    void setAttachmentActions(AttachmentActions actions) { attachmentActions_ = std::move(actions); }
    // The chip menu last opened, while it is open.
    [[nodiscard]] QMenu* attachmentMenu() const { return attachmentMenu_; }

    // The footer's date: month name and day in the user's locale.
    static QString footerDateText(std::chrono::system_clock::time_point time);

public slots:
    // Copies the hovered message's text and shows the checkmark.
    void copyHoveredMessage();

signals:
    // The text changed after the call that asked for it: a paced step went
    // on, or math and code arrived (its height may have changed).
    void renderedAgain();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // One rendered piece of text and the rich-text answers it showed a
    // fallback for (it is rendered again when one of them arrives).
    struct Rendering {
        std::shared_ptr<const AttributedText> text;
        std::vector<std::size_t> missed;
    };
    // What a message renders to, kept while its id and text stay.
    struct MessageRender {
        std::string content;
        // Markdown answers: the parsed text, while blocks remain to render
        // or wait for rich text; its blocks; the answer's math budget.
        bool started = false;
        bool parsing = false;
        std::shared_ptr<ChatMarkdownRenderer::ParsedMarkdown> parsed;
        std::vector<cmark_node*> blockNodes;
        std::vector<Rendering> blocks;
        std::unique_ptr<MathBudget> budget;
        // Other messages: the one piece, for the width it was built at.
        Rendering whole;
        qreal wholeWidth = -1;
        std::vector<AttachmentHit> hits; // positions within `whole`
        std::shared_ptr<const AttributedText> tools;
        std::vector<ChatMessage::ToolStep> toolSteps;
    };
    struct DraftSegment {
        std::string id;
        std::string text; // as first rendered
        Rendering rendering;
    };
    // A rendered block of a message (`block` set) or a draft segment.
    struct PieceRef {
        std::string id;
        std::optional<std::size_t> block;
    };
    // How far the committed pieces are wanted: the next message, and what
    // of it is wanted already.
    struct RenderCursor {
        std::size_t message = 0;
        bool headAdded = false;
        bool toolsAdded = false;
        std::size_t blocksAdded = 0;
    };
    struct DraftHead {
        bool separator = false;
        std::shared_ptr<const AttributedText> chips;
    };

    [[nodiscard]] qreal textWidth() const;
    void applyVerticalInset();
    void fullRender(qreal width);
    [[nodiscard]] bool hasDraft() const;
    // Renders what waits, as far as one step's budget goes, and hands what
    // is rendered to the document; true when more waits.
    bool renderStep();
    // After the step rendered something: spends what is left of `budget`
    // once the step has run out of time.
    void renderedInStep(qsizetype& budget);
    // A render step now, the rest later, and the document's first step.
    void advance();
    void scheduleRender();
    // Renders one message's next blocks, charging `budget`; false when the
    // message waits (parsing) or the budget is spent before it is done.
    bool renderMessage(const ChatMessage& message, MessageRender& state, qsizetype& budget);
    void startParse(const std::string& id, const std::string& content);
    static void dropTreeIfDone(MessageRender& state);
    [[nodiscard]] Rendering renderMarkdown(const std::function<AttributedText()>& render) const;
    [[nodiscard]] Rendering renderSegment(const AssistantSegment& segment);
    void noteMisses(const Rendering& rendering, const PieceRef& ref);
    // Renders a block or segment again for rich text that arrived; the
    // source rendered (0 when there was nothing to render again).
    qsizetype renderAgain(const PieceRef& ref);
    // The draft's pieces after the committed ones.
    void updateDraftPieces();
    void documentStepped();
    void updateSpans();
    void richTextArrived();
    [[nodiscard]] qsizetype placedLength(const std::string& key) const;
    // The pieces whose keys start with `prefix`, together.
    [[nodiscard]] qsizetype placedLengthOf(std::string_view prefix) const;

    int sizeIndicatorHost();
    [[nodiscard]] std::optional<AttributedText> indicatorSpacerString() const;
    void layoutIndicatorHost();
    void hideIndicator();

    // Hover (the pointer's point in viewport coordinates).
    void updateHover(QPoint viewportPoint);
    void updateChatHover(QPointF documentPoint);
    void updateTranscriptHover(QPointF documentPoint);
    void clearHover();
    void showFooterAt(QRectF documentRect);
    void placeFooter();
    void positionBeside(ChatMessage::Role role, const QRectF& rect);
    [[nodiscard]] QPointF documentPoint(QPoint viewportPoint) const;
    [[nodiscard]] QPointF scrollOffset() const;

    // Chips.
    void popUpAttachmentMenu(const ChatMessageAttachment& attachment, QPoint globalPosition);
    void runAttachmentAction(const QString& attachmentID,
                             const std::function<void(const ChatMessageAttachment&)>& action);

    QPointer<ChatRichText> richText_;
    Pacing pacing_;
    PacedDocument* paced_;
    QTimer renderTimer_;
    // Rich-text answers are gathered this long before their blocks render again.
    static constexpr std::chrono::milliseconds arrivalGathering{50};
    QTimer arrivalTimer_;
    KelvorTranscriptPresentation presentation_ = KelvorTranscriptPresentation::chat;
    std::map<std::string, QString> sideLabels_;
    std::vector<ChatMessage> cachedMessages_;
    std::vector<std::string> renderedMessageIDs_;
    std::vector<ChatMessage> renderedMessages_; // what the committed region shows
    qreal lastTranscriptWidth_ = 0;
    std::map<std::string, MessageRender> messageRenders_;
    std::size_t committedCount_ = 0; // committed pieces wanted
    RenderCursor renderCursor_;
    // The blocks and segments to render again when a rich-text answer arrives.
    std::unordered_map<std::size_t, std::vector<PieceRef>> missedBy_;
    std::deque<PieceRef> renderAgainQueue_;
    std::vector<MessageSpan> spans_;
    std::vector<AttachmentHit> attachmentHits_;
    std::map<std::string, ChatMessageAttachment> attachmentByID_;

    std::vector<AssistantSegment> draftSegments_;
    std::string draftTail_;
    std::vector<ChatMessage::ToolStep> draftToolSteps_;
    std::optional<StreamingActivityPhase> draftIndicator_;
    std::vector<DraftSegment> renderedDraftSegments_;
    std::unique_ptr<MathBudget> draftBudget_;
    qsizetype draftSpacerLength_ = 0;
    std::shared_ptr<const AttributedText> draftChips_;
    std::vector<ChatMessage::ToolStep> draftChipSteps_; // what draftChips_ was built from
    std::shared_ptr<const AttributedText> draftTailText_;
    std::unique_ptr<AnswerPrefetcher> prefetcher_;
    DraftHead draftHead_;
    std::size_t draftPieceCount_ = 0;    // draft pieces wanted
    std::size_t draftSegmentPieces_ = 0; // of which segments
    std::size_t draftSegmentsAdded_ = 0; // rendered segments handed on
    std::shared_ptr<const AttributedText> spacer15_;
    std::shared_ptr<const AttributedText> messageSeparator_;
    std::shared_ptr<const AttributedText> draftSeparator_;
    qsizetype mostRendered_ = 0;
    qsizetype largestSingleBlock_ = 0;
    qsizetype mostParsed_ = 0;
    int renderSteps_ = 0;
    // When the render step under way began.
    std::chrono::steady_clock::time_point stepStarted_;

    std::optional<std::string> hoveredMessageID_;
    std::optional<QString> hoveredContent_;
    std::optional<QRectF> footerDocumentRect_; // where the footer stands, in document coordinates
    KelvorTranscriptMessageFooter* messageFooter_;
    ChatLiveIndicatorHost* indicatorHost_ = nullptr;
    int indicatorHostHeight_ = 0;

    AttachmentActions attachmentActions_;
    QPointer<QMenu> attachmentMenu_;
    bool chipPressed_ = false;

    int fullRenderCount_ = 0;
    int segmentRenderCount_ = 0;
};

} // namespace kelvor::app
