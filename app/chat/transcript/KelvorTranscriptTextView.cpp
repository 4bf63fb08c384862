#include "chat/transcript/KelvorTranscriptTextView.h"

#include "chat/indicator/ChatLiveIndicatorHost.h"
#include "chat/markdown/ChatBackgroundWork.h"
#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/streaming/ToolVocabulary.h"
#include "chat/text/TextDocumentWriter.h"
#include "chat/transcript/TranscriptMessageFooter.h"
#include "design/Palette.h"
#include "runtime/KelvorPerf.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace kelvor::app {
namespace {

constexpr qreal defaultHorizontalInset = 22;
constexpr qreal verticalInset = 14;

// Piece keys: the committed region's start with "c", the draft's with "d".
const std::string spacerKey = "c/spacer";
const std::string draftSeparatorKey = "d/separator";
const std::string draftChipsKey = "d/chips";
const std::string draftTailKey = "d/tail";

std::string separatorKey(const std::string& id) {
    return "c/separator/" + id;
}
std::string toolsKey(const std::string& id) {
    return "c/tools/" + id;
}
std::string blockKey(const std::string& id, std::size_t index) {
    return "c/block/" + id + "/" + std::to_string(index);
}
std::string wholeKey(const std::string& id) {
    return "c/whole/" + id;
}
std::string segmentKey(const std::string& id) {
    return "d/segment/" + id;
}

AttributedText toolStepChips(const std::vector<ChatMessage::ToolStep>& steps) {
    AttributedText chips;
    for (const ChatMessage::ToolStep& step : steps) {
        chips.append(toolStepChip(step, QString::fromStdString(toolSymbolName(step.toolName))));
    }
    return chips;
}

std::shared_ptr<const AttributedText> shared(AttributedText text) {
    return std::make_shared<const AttributedText>(std::move(text));
}

AttributedText messageSeparatorText() {
    TextAttributes separator;
    separator.font = TextFont{1};
    separator.paragraph = [] {
        ParagraphStyle style;
        style.spacingAfter = 50;
        return style;
    }();
    return AttributedText(QStringLiteral("\n"), separator);
}

} // namespace

KelvorTranscriptTextView::KelvorTranscriptTextView(ChatRichText* richText, QWidget* parent)
    : ChatTextView(parent),
      richText_(richText != nullptr ? richText : &ChatRichText::shared()),
      paced_(new PacedDocument(*document(), pacing_.document, this)),
      prefetcher_(std::make_unique<AnswerPrefetcher>(richText_)),
      spacer15_(shared(spacerString(15))),
      messageSeparator_(shared(messageSeparatorText())),
      draftSeparator_(shared(spacerString(50))),
      messageFooter_(new KelvorTranscriptMessageFooter(viewport())) {
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalInset(defaultHorizontalInset);
    QPalette colors = palette();
    colors.setColor(QPalette::Highlight, withOpacity(kelvorBlue(), 0.18));
    colors.setColor(QPalette::HighlightedText, kelvorNavy());
    setPalette(colors);
    messageFooter_->hide();
    renderTimer_.setObjectName(QStringLiteral("transcript render step"));
    renderTimer_.setSingleShot(true);
    renderTimer_.setInterval(0);
    connect(&renderTimer_, &QTimer::timeout, this, [this] {
        advance();
        emit renderedAgain();
    });
    arrivalTimer_.setObjectName(QStringLiteral("transcript arrivals"));
    arrivalTimer_.setSingleShot(true);
    arrivalTimer_.setInterval(arrivalGathering);
    connect(&arrivalTimer_, &QTimer::timeout, this, [this] {
        advance();
        emit renderedAgain();
    });
    connect(paced_, &PacedDocument::stepped, this, &KelvorTranscriptTextView::documentStepped);
    connect(&messageFooter_->copyButton(), &QPushButton::clicked, this,
            &KelvorTranscriptTextView::copyHoveredMessage);
    connect(richText_, &ChatRichText::resultsArrived, this, &KelvorTranscriptTextView::richTextArrived);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        layoutIndicatorHost();
        placeFooter();
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { layoutIndicatorHost(); });
}

KelvorTranscriptTextView::~KelvorTranscriptTextView() = default;

void KelvorTranscriptTextView::setHorizontalInset(qreal inset) {
    document()->setDocumentMargin(inset);
    applyVerticalInset();
}

qreal KelvorTranscriptTextView::horizontalInset() const {
    return document()->documentMargin();
}

void KelvorTranscriptTextView::applyVerticalInset() {
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    if (format.topMargin() != verticalInset || format.bottomMargin() != verticalInset) {
        format.setTopMargin(verticalInset);
        format.setBottomMargin(verticalInset);
        root->setFrameFormat(format);
    }
}

qreal KelvorTranscriptTextView::textWidth() const {
    return containerWidth();
}

qsizetype KelvorTranscriptTextView::storageLength() const {
    return attributedLength(*document());
}

QString KelvorTranscriptTextView::storageText(qsizetype from, qsizetype length) const {
    // Paragraph breaks read back as the line feeds they were written from.
    QTextCursor cursor(document());
    const qsizetype end = std::min(from + length, storageLength());
    const int last = document()->characterCount() - 1;
    cursor.setPosition(static_cast<int>(std::min<qsizetype>(from, last)));
    cursor.setPosition(static_cast<int>(std::min<qsizetype>(end, last)), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    if (end > last) {
        text.append(QLatin1Char('\n')); // the closed last paragraph
    }
    return text;
}

bool KelvorTranscriptTextView::isSettled() const {
    return !renderTimer_.isActive() && !arrivalTimer_.isActive() && renderAgainQueue_.empty() &&
           paced_->isSettled() &&
           std::ranges::none_of(messageRenders_, [](const auto& entry) { return entry.second.parsing; });
}

KelvorTranscriptTextView::StepRecord KelvorTranscriptTextView::stepRecord() const {
    return {paced_->record(), mostRendered_, largestSingleBlock_, mostParsed_, renderSteps_};
}

qsizetype KelvorTranscriptTextView::placedLength(const std::string& key) const {
    const auto placed = paced_->placement(key);
    return placed ? placed->length : 0;
}

qsizetype KelvorTranscriptTextView::placedLengthOf(std::string_view prefix) const {
    qsizetype length = 0;
    for (const auto& [key, placed] : paced_->placements()) {
        if (key.starts_with(prefix)) {
            length += placed.length;
        }
    }
    return length;
}

qsizetype KelvorTranscriptTextView::committedLength() const {
    return placedLengthOf("c/");
}

qsizetype KelvorTranscriptTextView::draftSeparatorLength() const {
    return placedLength(draftSeparatorKey);
}

qsizetype KelvorTranscriptTextView::draftChipsLength() const {
    return placedLength(draftChipsKey);
}

qsizetype KelvorTranscriptTextView::draftSegmentsLength() const {
    return placedLengthOf("d/segment/");
}

void KelvorTranscriptTextView::resizeEvent(QResizeEvent* event) {
    ChatTextView::resizeEvent(event);
    const qreal width = textWidth();
    if (width > 0 && std::abs(width - lastTranscriptWidth_) > 0.5) {
        rerenderIfNeeded(width);
    } else {
        layoutIndicatorHost();
    }
}

void KelvorTranscriptTextView::rerenderIfNeeded(std::optional<qreal> width) {
    const qreal renderWidth = width.value_or(textWidth());
    if (renderWidth <= 0) {
        return;
    }
    const bool sameIDs =
        std::ranges::equal(cachedMessages_, renderedMessageIDs_,
                           [](const ChatMessage& m, const std::string& id) { return m.id == id; });
    if (sameIDs && std::abs(renderWidth - lastTranscriptWidth_) <= 0.5) {
        return;
    }
    fullRender(renderWidth);
}

void KelvorTranscriptTextView::fullRender(qreal width) {
    renderedMessageIDs_.clear();
    for (const ChatMessage& message : cachedMessages_) {
        renderedMessageIDs_.push_back(message.id);
    }
    renderedMessages_ = cachedMessages_;
    lastTranscriptWidth_ = width;
    ++fullRenderCount_;
    // Renderings of messages no longer shown, or whose text changed, go.
    std::map<std::string, MessageRender> kept;
    for (const ChatMessage& message : renderedMessages_) {
        auto found = messageRenders_.find(message.id);
        if (found != messageRenders_.end() && found->second.content == message.content) {
            kept.insert(messageRenders_.extract(found));
        }
    }
    messageRenders_ = std::move(kept);
    // The committed pieces are wanted again from the first message on; what
    // stayed the same stays in the document.
    paced_->splicePieces(0, committedCount_, {});
    committedCount_ = 0;
    renderCursor_ = {};
    const int scrolled = verticalScrollBar()->value();
    if (hasDraft() && draftIndicator_) {
        sizeIndicatorHost();
    }
    advance();
    applyVerticalInset();
    // A new render keeps the reader where they were; following the end is the host's.
    verticalScrollBar()->setValue(scrolled);
    clearHover();
}

KelvorTranscriptTextView::Rendering
KelvorTranscriptTextView::renderMarkdown(const std::function<AttributedText()>& render) const {
    Rendering rendering;
    {
        const ChatRichText::MissScope misses(richText_, rendering.missed);
        rendering.text = shared(render());
    }
    return rendering;
}

void KelvorTranscriptTextView::noteMisses(const Rendering& rendering, const PieceRef& ref) {
    for (const std::size_t key : rendering.missed) {
        missedBy_[key].push_back(ref);
    }
}

void KelvorTranscriptTextView::startParse(const std::string& id, const std::string& content) {
    messageRenders_[id].parsing = true;
    const QPointer<KelvorTranscriptTextView> self(this);
    runChatBackgroundWork([self, id, content] {
        auto parsed = std::make_shared<ChatMarkdownRenderer::ParsedMarkdown>(
            ChatMarkdownRenderer::parse(QString::fromStdString(content)));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, content, parsed = std::move(parsed)]() mutable {
                if (self.isNull()) {
                    return;
                }
                const auto found = self->messageRenders_.find(id);
                if (found == self->messageRenders_.end() || found->second.content != content ||
                    !found->second.parsing) {
                    return;
                }
                MessageRender& state = found->second;
                state.parsing = false;
                state.blockNodes = parsed->blocks();
                state.parsed = std::move(parsed);
                self->scheduleRender();
            },
            Qt::QueuedConnection);
    });
}

bool KelvorTranscriptTextView::renderMessage(const ChatMessage& message, MessageRender& state,
                                             qsizetype& budget) {
    const qreal width = lastTranscriptWidth_;
    const bool markdown =
        message.role == ChatMessage::Role::assistant && presentation_ == KelvorTranscriptPresentation::chat;
    state.content = message.content;
    if (!markdown) {
        if (state.whole.text && state.wholeWidth == width) {
            return true;
        }
        state.wholeWidth = width;
        state.hits.clear();
        const QString content = QString::fromStdString(message.content);
        AttributedText text;
        if (message.role == ChatMessage::Role::assistant) {
            std::optional<QString> label;
            if (message.speakerLabel) {
                label = QString::fromStdString(*message.speakerLabel);
            }
            text.append(transcriptEntryString(content, label, width));
        } else {
            if (!message.attachments.empty()) {
                AttachmentChips chips = attachmentChipsString(message.attachments, 0, width);
                text.append(chips.text);
                state.hits = std::move(chips.hits);
                if (!content.isEmpty()) {
                    text.append(spacerString(27));
                }
            }
            if (!content.isEmpty()) {
                text.append(userBubbleString(content, width));
            } else if (!message.attachments.empty()) {
                TextAttributes body;
                body.font = TextFont{transcriptBodyFontSize};
                text.append(QStringLiteral("\n"), body);
            }
        }
        budget -= static_cast<qsizetype>(message.content.size());
        renderedInStep(budget);
        state.whole = Rendering{shared(std::move(text)), {}};
        return true;
    }
    if (!state.tools || state.toolSteps != message.toolSteps) {
        state.tools = shared(toolStepChips(message.toolSteps));
        state.toolSteps = message.toolSteps;
    }
    if (!state.started) {
        state.started = true;
        state.budget = std::make_unique<MathBudget>();
        if (static_cast<qsizetype>(message.content.size()) > pacing_.parseOnMainThread) {
            startParse(message.id, message.content);
            return false;
        }
        auto parsed = std::make_shared<ChatMarkdownRenderer::ParsedMarkdown>(
            ChatMarkdownRenderer::parse(QString::fromStdString(message.content)));
        state.blockNodes = parsed->blocks();
        state.parsed = std::move(parsed);
        mostParsed_ = std::max(mostParsed_, static_cast<qsizetype>(message.content.size()));
    }
    if (state.parsing) {
        return false;
    }
    while (state.blocks.size() < state.blockNodes.size()) {
        cmark_node* node = state.blockNodes[state.blocks.size()];
        const qsizetype size = state.parsed->sourceLength(node);
        // A block larger than the budget renders alone in its step.
        if (budget <= 0 || (size > budget && budget < pacing_.renderCharacters)) {
            return false;
        }
        state.blocks.push_back(renderMarkdown([&] {
            return ChatMarkdownRenderer::renderBlock(*state.parsed, node, richText_, *state.budget);
        }));
        noteMisses(state.blocks.back(), {message.id, state.blocks.size() - 1});
        if (size > pacing_.renderCharacters) {
            // Formatted alone in its step; a long code block only copies its
            // tokens, and a block past `maximumFormattedBlock` its plain text.
            if (cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK &&
                size <= ChatMarkdownRenderer::maximumFormattedBlock) {
                largestSingleBlock_ = std::max(largestSingleBlock_, size);
            }
        } else {
            mostRendered_ = std::max(mostRendered_, pacing_.renderCharacters - budget + size);
        }
        budget -= std::max<qsizetype>(size, 1);
        renderedInStep(budget);
    }
    dropTreeIfDone(state);
    return true;
}

void KelvorTranscriptTextView::renderedInStep(qsizetype& budget) {
    if (pacing_.renderCharacters - budget >= pacing_.untimedCharacters &&
        std::chrono::steady_clock::now() - stepStarted_ >= pacing_.renderTime) {
        budget = std::min<qsizetype>(budget, 0);
    }
}

void KelvorTranscriptTextView::dropTreeIfDone(MessageRender& state) {
    // Kept while a block may render again (its rich text still to come).
    if (state.parsed && state.blocks.size() == state.blockNodes.size() &&
        std::ranges::none_of(state.blocks, [](const Rendering& r) { return !r.missed.empty(); })) {
        state.parsed.reset();
        state.blockNodes.clear();
    }
}

bool KelvorTranscriptTextView::renderStep() {
    ++renderSteps_;
    stepStarted_ = std::chrono::steady_clock::now();
    qsizetype budget = pacing_.renderCharacters;
    // Blocks whose rich text arrived, first.
    while (!renderAgainQueue_.empty() && budget > 0) {
        const PieceRef ref = std::move(renderAgainQueue_.front());
        renderAgainQueue_.pop_front();
        if (const qsizetype rendered = renderAgain(ref); rendered > 0) {
            budget -= rendered;
            renderedInStep(budget);
        }
    }
    const bool moreAgain = !renderAgainQueue_.empty();
    std::vector<DocumentPiece> added;
    bool waiting = false;
    while (renderCursor_.message < renderedMessages_.size()) {
        const ChatMessage& message = renderedMessages_[renderCursor_.message];
        MessageRender& state = messageRenders_[message.id];
        if (!renderCursor_.headAdded) {
            added.push_back(renderCursor_.message == 0
                                ? DocumentPiece{spacerKey, spacer15_}
                                : DocumentPiece{separatorKey(message.id), messageSeparator_});
            renderCursor_.headAdded = true;
        }
        const bool done = renderMessage(message, state, budget);
        // What is rendered of the message is wanted from now on.
        if (state.whole.text) {
            if (renderCursor_.blocksAdded == 0) {
                added.push_back({wholeKey(message.id), state.whole.text});
                renderCursor_.blocksAdded = 1;
            }
        } else {
            if (!renderCursor_.toolsAdded && state.tools) {
                if (!state.tools->isEmpty()) {
                    added.push_back({toolsKey(message.id), state.tools});
                }
                renderCursor_.toolsAdded = true;
            }
            for (; renderCursor_.blocksAdded < state.blocks.size(); ++renderCursor_.blocksAdded) {
                const Rendering& block = state.blocks[renderCursor_.blocksAdded];
                if (!block.text->isEmpty()) {
                    added.push_back({blockKey(message.id, renderCursor_.blocksAdded), block.text});
                }
            }
        }
        if (!done) {
            waiting = state.parsing;
            break;
        }
        renderCursor_ = {renderCursor_.message + 1, false, false, 0};
    }
    if (!added.empty()) {
        const std::size_t count = added.size();
        paced_->splicePieces(committedCount_, 0, std::move(added));
        committedCount_ += count;
    }
    if (renderCursor_.message < renderedMessages_.size()) {
        // Spent, or waiting for a parse (whose arrival asks for the next step).
        updateDraftPieces();
        return !waiting || moreAgain;
    }
    // The draft's new segments (a prefix of the display's is rendered).
    std::size_t next = renderedDraftSegments_.size();
    if (next > draftSegments_.size() ||
        (next > 0 && renderedDraftSegments_[next - 1].id != draftSegments_[next - 1].id)) {
        renderedDraftSegments_.clear();
        next = 0;
    }
    bool more = false;
    for (; next < draftSegments_.size(); ++next) {
        if (budget <= 0) {
            more = true;
            break;
        }
        const AssistantSegment& segment = draftSegments_[next];
        renderedDraftSegments_.push_back({segment.id, segment.text, renderSegment(segment)});
        noteMisses(renderedDraftSegments_.back().rendering, {segment.id, std::nullopt});
        budget -= static_cast<qsizetype>(segment.text.size());
        renderedInStep(budget);
    }
    updateDraftPieces();
    return more || moreAgain;
}

void KelvorTranscriptTextView::advance() {
    if (renderStep()) {
        scheduleRender();
    }
    paced_->update();
    if (paced_->isSettled()) {
        updateSpans();
    }
    layoutIndicatorHost();
}

void KelvorTranscriptTextView::scheduleRender() {
    if (!renderTimer_.isActive()) {
        renderTimer_.start();
    }
}

KelvorTranscriptTextView::Rendering KelvorTranscriptTextView::renderSegment(const AssistantSegment& segment) {
    const QString markdown = QString::fromStdString(segment.text);
    auto interval = KelvorPerf::ui().beginInterval(
        "ui.markdownRender", [&] { return "chars=" + std::to_string(markdown.size()); });
    if (!draftBudget_) {
        draftBudget_ = std::make_unique<MathBudget>();
    }
    ++segmentRenderCount_;
    return renderMarkdown([&] {
        const ChatMarkdownRenderer::ParsedMarkdown parsed = ChatMarkdownRenderer::parse(markdown);
        AttributedText text;
        for (cmark_node* block : parsed.blocks()) {
            text.append(ChatMarkdownRenderer::renderBlock(parsed, block, richText_, *draftBudget_));
        }
        return text;
    });
}

bool KelvorTranscriptTextView::hasDraft() const {
    return !draftSegments_.empty() || !draftTail_.empty() || !draftToolSteps_.empty() || draftIndicator_;
}

void KelvorTranscriptTextView::updateDraftPieces() {
    // The draft's pieces: separator, chips, segments, tail. Segments only
    // come at the end, so only what changed is handed on.
    const bool separator = hasDraft() && committedCount_ > 0;
    const bool chips = hasDraft() && draftChips_ && !draftChips_->isEmpty();
    const std::size_t head = (separator ? 1 : 0) + (chips ? 1 : 0);
    const bool headSame =
        draftHead_.separator == separator && draftHead_.chips == (chips ? draftChips_ : nullptr);
    std::size_t keep = 0;
    if (headSame) {
        keep = head + draftSegmentPieces_;
    } else {
        draftSegmentPieces_ = 0;
        draftSegmentsAdded_ = 0;
    }
    std::vector<DocumentPiece> pieces;
    if (!headSame) {
        if (separator) {
            pieces.push_back({draftSeparatorKey, draftSeparator_});
        }
        if (chips) {
            pieces.push_back({draftChipsKey, draftChips_});
        }
    }
    if (hasDraft()) {
        for (; draftSegmentsAdded_ < renderedDraftSegments_.size(); ++draftSegmentsAdded_) {
            const DraftSegment& segment = renderedDraftSegments_[draftSegmentsAdded_];
            if (!segment.rendering.text->isEmpty()) {
                pieces.push_back({segmentKey(segment.id), segment.rendering.text});
                ++draftSegmentPieces_;
            }
        }
        if (draftTailText_ && !draftTailText_->isEmpty()) {
            pieces.push_back({draftTailKey, draftTailText_});
        }
    } else {
        keep = 0;
        draftSegmentPieces_ = 0;
        draftSegmentsAdded_ = 0;
    }
    draftHead_ = {separator, chips ? draftChips_ : nullptr};
    const std::size_t count = draftPieceCount_ - std::min(keep, draftPieceCount_);
    const bool tailSame =
        count == 1 && pieces.size() == 1 && draftTailText_ && paced_->pieces().back().text == draftTailText_;
    if (tailSame) {
        return;
    }
    draftPieceCount_ = keep + pieces.size();
    paced_->splicePieces(committedCount_ + keep, count, std::move(pieces));
}

void KelvorTranscriptTextView::documentStepped() {
    if (paced_->isSettled()) {
        updateSpans();
    }
    layoutIndicatorHost();
    emit renderedAgain();
}

void KelvorTranscriptTextView::updateSpans() {
    // One pass over the pieces in the document: each message's body runs from
    // the end of its spacer or separator to the end of its last piece.
    struct Range {
        qsizetype start = -1;
        qsizetype end = -1;
    };
    std::unordered_map<std::string_view, Range> ranges;
    ranges.reserve(renderedMessages_.size());
    std::string_view firstID;
    if (!renderedMessages_.empty()) {
        firstID = renderedMessages_.front().id;
    }
    const auto idAfter = [](std::string_view key,
                            std::string_view prefix) -> std::optional<std::string_view> {
        if (!key.starts_with(prefix)) {
            return std::nullopt;
        }
        key.remove_prefix(prefix.size());
        return key;
    };
    attachmentHits_.clear();
    attachmentByID_.clear();
    paced_->forEachPlaced([&](const std::string& key, const PacedDocument::Placed& placed) {
        const qsizetype end = placed.position + placed.length;
        if (key == spacerKey) {
            ranges[firstID] = {end, end};
        } else if (const auto id = idAfter(key, "c/separator/")) {
            ranges[*id] = {end, end};
        } else if (const auto whole = idAfter(key, "c/whole/")) {
            ranges[*whole].end = end;
            const auto found = messageRenders_.find(std::string(*whole));
            if (found != messageRenders_.end()) {
                for (const AttachmentHit& hit : found->second.hits) {
                    attachmentHits_.push_back({hit.attachment, placed.position + hit.location, hit.length});
                    attachmentByID_[hit.attachment.id] = hit.attachment;
                }
            }
        } else if (const auto tools = idAfter(key, "c/tools/")) {
            ranges[*tools].end = end;
        } else if (const auto block = idAfter(key, "c/block/")) {
            ranges[block->substr(0, block->rfind('/'))].end = end;
        }
    });
    spans_.clear();
    for (const ChatMessage& message : renderedMessages_) {
        const auto found = ranges.find(message.id);
        if (found == ranges.end() || found->second.start < 0) {
            break;
        }
        const Range& range = found->second;
        spans_.push_back({message.id, message.role, QString::fromStdString(message.content),
                          message.timestamp, range.start, std::max(range.end, range.start) - range.start});
    }
}

void KelvorTranscriptTextView::applyDraft(bool refreshSteps) {
    auto interval = KelvorPerf::ui().beginInterval("ui.applyDraft");
    if (!hasDraft()) {
        removeDraft();
        hideIndicator();
        return;
    }
    if (draftIndicator_) {
        sizeIndicatorHost();
    }
    // Chips built from the same steps are the same text: kept as they are.
    if (refreshSteps && (!draftChips_ || draftToolSteps_ != draftChipSteps_)) {
        draftChips_ = shared(toolStepChips(draftToolSteps_));
        draftChipSteps_ = draftToolSteps_;
    }
    AttributedText tail;
    if (!draftTail_.empty()) {
        tail = draftTailString(QString::fromStdString(draftTail_));
    }
    const qsizetype tailLength = tail.length();
    if (const auto spacer = indicatorSpacerString()) {
        // The spacer is a line of its own, also under a tail that has not
        // ended its line.
        if (!tail.isEmpty() && !tail.text().endsWith(QLatin1Char('\n'))) {
            tail.append(QStringLiteral("\n"), tail.attributesAt(tail.length() - 1));
        }
        tail.append(*spacer);
    }
    draftSpacerLength_ = tail.length() - tailLength;
    if (!draftTailText_ || draftTailText_->text() != tail.text() ||
        draftTailText_->runs().size() != tail.runs().size()) {
        draftTailText_ = shared(std::move(tail));
    }
    if (prefetcher_) {
        if (!draftBudget_) {
            draftBudget_ = std::make_unique<MathBudget>();
        }
        prefetcher_->update(draftTail_, *draftBudget_);
    }
    advance();
}

void KelvorTranscriptTextView::removeDraft() {
    renderedDraftSegments_.clear();
    draftChips_.reset();
    draftChipSteps_.clear();
    draftTailText_.reset();
    draftSpacerLength_ = 0;
    draftBudget_.reset();
    if (prefetcher_) {
        prefetcher_->reset();
    }
    updateDraftPieces();
    paced_->update();
    if (paced_->isSettled()) {
        updateSpans();
    }
}

void KelvorTranscriptTextView::clearDraft() {
    draftSegments_.clear();
    draftToolSteps_.clear();
    draftTail_.clear();
    draftIndicator_.reset();
    removeDraft();
    hideIndicator();
}

void KelvorTranscriptTextView::richTextArrived() {
    if (richText_ == nullptr) {
        return;
    }
    // Only the blocks that showed a fallback for what arrived render again
    // (a budget at a time), and each takes its own place in the text.
    bool queued = false;
    for (const std::size_t key : richText_->arrivedKeys()) {
        const auto found = missedBy_.find(key);
        if (found == missedBy_.end()) {
            continue;
        }
        for (PieceRef& ref : found->second) {
            renderAgainQueue_.push_back(std::move(ref));
        }
        missedBy_.erase(found);
        queued = true;
    }
    // Answers that come close together are applied together: blocks near
    // each other then change in one step of the document.
    if (queued && !arrivalTimer_.isActive()) {
        arrivalTimer_.start();
    }
}

qsizetype KelvorTranscriptTextView::renderAgain(const PieceRef& ref) {
    if (!ref.block) {
        // A draft segment keeps the text it was first rendered from.
        const auto segment = std::ranges::find(renderedDraftSegments_, ref.id, &DraftSegment::id);
        if (segment == renderedDraftSegments_.end() || segment->rendering.missed.empty()) {
            return 0;
        }
        segment->rendering = renderSegment(AssistantSegment{segment->id, segment->text});
        noteMisses(segment->rendering, ref);
        paced_->replacePieceText(segmentKey(segment->id), segment->rendering.text);
        return std::max<qsizetype>(1, static_cast<qsizetype>(segment->text.size()));
    }
    const auto found = messageRenders_.find(ref.id);
    if (found == messageRenders_.end() || !found->second.parsed ||
        *ref.block >= found->second.blocks.size() || found->second.blocks[*ref.block].missed.empty()) {
        return 0;
    }
    MessageRender& state = found->second;
    cmark_node* node = state.blockNodes[*ref.block];
    state.blocks[*ref.block] = renderMarkdown(
        [&] { return ChatMarkdownRenderer::renderBlock(*state.parsed, node, richText_, *state.budget); });
    noteMisses(state.blocks[*ref.block], ref);
    paced_->replacePieceText(blockKey(ref.id, *ref.block), state.blocks[*ref.block].text);
    const qsizetype size = std::max<qsizetype>(1, state.parsed->sourceLength(node));
    dropTreeIfDone(state);
    return size;
}

int KelvorTranscriptTextView::sizeIndicatorHost() {
    if (!draftIndicator_) {
        indicatorHostHeight_ = 0;
        return 0;
    }
    if (indicatorHost_ == nullptr) {
        indicatorHost_ = new ChatLiveIndicatorHost(viewport());
        indicatorHost_->hide();
    }
    const qreal width = std::max<qreal>(1, textWidth());
    indicatorHost_->setPhase(*draftIndicator_, width);
    indicatorHostHeight_ = std::max(18, indicatorHost_->fittingHeight());
    return indicatorHostHeight_;
}

std::optional<AttributedText> KelvorTranscriptTextView::indicatorSpacerString() const {
    if (!draftIndicator_) {
        return std::nullopt;
    }
    TextAttributes attributes;
    attributes.font = TextFont{1};
    attributes.foreground = QColor(Qt::transparent);
    attributes.paragraph = [&] {
        ParagraphStyle style;
        style.minimumLineHeight = indicatorHostHeight_ + 6;
        return style;
    }();
    return AttributedText(QStringLiteral("\n"), attributes);
}

void KelvorTranscriptTextView::hideIndicator() {
    if (indicatorHost_ != nullptr) {
        indicatorHost_->hide();
    }
}

void KelvorTranscriptTextView::layoutIndicatorHost() {
    if (!draftIndicator_ || draftSpacerLength_ <= 0 || indicatorHost_ == nullptr) {
        hideIndicator();
        return;
    }
    // The spacer is the last paragraph of the storage.
    const QTextBlock spacer = document()->lastBlock();
    const QRectF line = document()->documentLayout()->blockBoundingRect(spacer);
    const QPointF offset = scrollOffset();
    const int width = std::max(1, static_cast<int>(std::floor(textWidth())));
    indicatorHost_->setGeometry(static_cast<int>(std::round(horizontalInset() - offset.x())),
                                static_cast<int>(std::round(line.top() + 6 - offset.y())), width,
                                indicatorHostHeight_);
    indicatorHost_->show();
    indicatorHost_->raise();
}

QPointF KelvorTranscriptTextView::scrollOffset() const {
    return {static_cast<qreal>(horizontalScrollBar()->value()),
            static_cast<qreal>(verticalScrollBar()->value())};
}

QPointF KelvorTranscriptTextView::documentPoint(QPoint viewportPoint) const {
    return QPointF(viewportPoint) + scrollOffset();
}

} // namespace kelvor::app
