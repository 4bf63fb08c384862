#include "chat/transcript/KelvorTranscriptTextView.h"

#include "chat/indicator/ChatLiveIndicatorHost.h"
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
#include <QThreadPool>
#include <algorithm>
#include <cmath>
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
    renderTimer_.setSingleShot(true);
    renderTimer_.setInterval(0);
    connect(&renderTimer_, &QTimer::timeout, this, [this] {
        if (renderStep()) {
            scheduleRender();
        }
        updatePieces();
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
    return !renderTimer_.isActive() && paced_->isSettled();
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
    // The draft is placed again after the new committed text (its segments
    // keep their renderings).
    const int scrolled = verticalScrollBar()->value();
    if (hasDraft() && draftIndicator_) {
        sizeIndicatorHost();
    }
    if (renderStep()) {
        scheduleRender();
    }
    updatePieces();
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

void KelvorTranscriptTextView::startParse(const std::string& id, const std::string& content) {
    MessageRender& state = messageRenders_[id];
    state.parsing = true;
    const int generation = parseGeneration_;
    const QPointer<KelvorTranscriptTextView> self(this);
    QThreadPool::globalInstance()->start([self, id, content, generation] {
        auto parsed = std::make_shared<ChatMarkdownRenderer::ParsedMarkdown>(
            ChatMarkdownRenderer::parse(QString::fromStdString(content)));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, content, generation, parsed = std::move(parsed)]() mutable {
                if (self.isNull()) {
                    return;
                }
                const auto found = self->messageRenders_.find(id);
                if (found == self->messageRenders_.end() || found->second.content != content ||
                    generation != self->parseGeneration_) {
                    return;
                }
                MessageRender& state = found->second;
                state.parsing = false;
                state.parseFailed = !parsed->document;
                state.blockNodes = parsed->blocks();
                state.parsed = std::move(parsed);
                self->scheduleRender();
            },
            Qt::QueuedConnection);
    });
}

bool KelvorTranscriptTextView::renderMessage(const ChatMessage& message, qsizetype& budget, bool& rendered) {
    MessageRender& state = messageRenders_[message.id];
    const qreal width = lastTranscriptWidth_;
    const bool markdown =
        message.role == ChatMessage::Role::assistant && presentation_ == KelvorTranscriptPresentation::chat;
    if (!markdown) {
        if (state.whole.text && state.wholeWidth == width && state.content == message.content) {
            return true;
        }
        state.content = message.content;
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
        state.whole = Rendering{shared(std::move(text)), {}};
        rendered = true;
        return budget > 0;
    }
    if (!state.tools || state.toolSteps != message.toolSteps) {
        state.tools = shared(toolStepChips(message.toolSteps));
        state.toolSteps = message.toolSteps;
    }
    if (!state.parsed && !state.parsing && !state.parseFailed &&
        (state.blocks.empty() || state.content != message.content)) {
        state.content = message.content;
        state.blocks.clear();
        state.budget = std::make_unique<MathBudget>();
        if (static_cast<qsizetype>(message.content.size()) > pacing_.parseOnMainThread) {
            startParse(message.id, message.content);
            return false;
        }
        auto parsed = std::make_shared<ChatMarkdownRenderer::ParsedMarkdown>(
            ChatMarkdownRenderer::parse(QString::fromStdString(message.content)));
        state.parseFailed = !parsed->document;
        state.blockNodes = parsed->blocks();
        state.parsed = std::move(parsed);
        mostParsed_ = std::max(mostParsed_, static_cast<qsizetype>(message.content.size()));
    }
    if (state.parsing) {
        return false;
    }
    if (!state.parsed) {
        return true; // fully rendered, nothing waiting
    }
    // Blocks not yet rendered, then blocks whose fallbacks may have resolved.
    while (state.blocks.size() < state.blockNodes.size()) {
        cmark_node* node = state.blockNodes[state.blocks.size()];
        const qsizetype size = state.parsed->sourceLength(node);
        if (budget <= 0 || (size > budget && budget < pacing_.renderCharacters)) {
            return false;
        }
        state.blocks.push_back(renderMarkdown([&] {
            return ChatMarkdownRenderer::renderBlock(*state.parsed, node, richText_, *state.budget);
        }));
        if (size > pacing_.renderCharacters) {
            // Alone in its step (a long code block copies its tokens only).
            if (cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK) {
                largestSingleBlock_ = std::max(largestSingleBlock_, size);
            }
        } else {
            mostRendered_ = std::max(mostRendered_, pacing_.renderCharacters - budget + size);
        }
        budget -= std::max<qsizetype>(size, 1);
        rendered = true;
    }
    const bool waiting =
        std::ranges::any_of(state.blocks, [](const Rendering& r) { return !r.missed.empty(); });
    if (!waiting) {
        // Nothing will render again: the tree goes.
        state.parsed.reset();
        state.blockNodes.clear();
    }
    return true;
}

bool KelvorTranscriptTextView::renderStep() {
    ++renderSteps_;
    qsizetype budget = pacing_.renderCharacters;
    bool rendered = false;
    for (const ChatMessage& message : renderedMessages_) {
        if (!renderMessage(message, budget, rendered)) {
            // Spent, or waiting for a parse (whose arrival asks for the next step).
            return !messageRenders_[message.id].parsing;
        }
    }
    // The draft's new segments (a prefix of the display's is rendered).
    std::size_t next = renderedDraftSegments_.size();
    if (next > draftSegments_.size() ||
        (next > 0 && renderedDraftSegments_[next - 1].id != draftSegments_[next - 1].id)) {
        renderedDraftSegments_.clear();
        next = 0;
    }
    for (; next < draftSegments_.size(); ++next) {
        if (budget <= 0) {
            return true;
        }
        const AssistantSegment& segment = draftSegments_[next];
        renderedDraftSegments_.push_back({segment.id, segment.text, renderSegment(segment)});
        budget -= static_cast<qsizetype>(segment.text.size());
    }
    return false;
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

void KelvorTranscriptTextView::updatePieces() {
    std::vector<DocumentPiece> pieces;
    bool committed = false;
    bool complete = true;
    for (std::size_t i = 0; i < renderedMessages_.size() && complete; ++i) {
        const ChatMessage& message = renderedMessages_[i];
        const auto found = messageRenders_.find(message.id);
        if (found == messageRenders_.end()) {
            break;
        }
        const MessageRender& state = found->second;
        if (i == 0) {
            pieces.push_back({spacerKey, spacer15_});
        } else {
            pieces.push_back({separatorKey(message.id), messageSeparator_});
        }
        committed = true;
        if (state.whole.text) {
            pieces.push_back({wholeKey(message.id), state.whole.text});
            continue;
        }
        if (state.tools && !state.tools->isEmpty()) {
            pieces.push_back({toolsKey(message.id), state.tools});
        }
        for (std::size_t b = 0; b < state.blocks.size(); ++b) {
            if (!state.blocks[b].text->isEmpty()) {
                pieces.push_back({blockKey(message.id, b), state.blocks[b].text});
            }
        }
        complete =
            !state.parsing && (state.parsed == nullptr || state.blocks.size() == state.blockNodes.size());
    }
    if (complete && hasDraft()) {
        if (committed) {
            pieces.push_back({draftSeparatorKey, draftSeparator_});
        }
        if (draftChips_ && !draftChips_->isEmpty()) {
            pieces.push_back({draftChipsKey, draftChips_});
        }
        for (const DraftSegment& segment : renderedDraftSegments_) {
            if (!segment.rendering.text->isEmpty()) {
                pieces.push_back({segmentKey(segment.id), segment.rendering.text});
            }
        }
        if (draftTailText_ && !draftTailText_->isEmpty()) {
            pieces.push_back({draftTailKey, draftTailText_});
        }
    }
    paced_->setPieces(std::move(pieces));
    if (paced_->isSettled()) {
        updateSpans();
    }
    layoutIndicatorHost();
}

void KelvorTranscriptTextView::documentStepped() {
    if (paced_->isSettled()) {
        updateSpans();
    }
    layoutIndicatorHost();
    emit renderedAgain();
}

void KelvorTranscriptTextView::updateSpans() {
    const auto placed = paced_->placements();
    const auto at = [&](const std::string& key) -> std::optional<PacedDocument::Placed> {
        const auto found = placed.find(key);
        return found != placed.end() ? std::optional(found->second) : std::nullopt;
    };
    spans_.clear();
    attachmentHits_.clear();
    attachmentByID_.clear();
    for (std::size_t i = 0; i < renderedMessages_.size(); ++i) {
        const ChatMessage& message = renderedMessages_[i];
        const auto before = at(i == 0 ? spacerKey : separatorKey(message.id));
        if (!before) {
            break;
        }
        const qsizetype start = before->position + before->length;
        qsizetype end = start;
        const auto found = messageRenders_.find(message.id);
        if (found != messageRenders_.end()) {
            const MessageRender& state = found->second;
            if (const auto whole = at(wholeKey(message.id))) {
                end = whole->position + whole->length;
                for (const AttachmentHit& hit : state.hits) {
                    attachmentHits_.push_back({hit.attachment, whole->position + hit.location, hit.length});
                    attachmentByID_[hit.attachment.id] = hit.attachment;
                }
            }
            if (const auto tools = at(toolsKey(message.id))) {
                end = tools->position + tools->length;
            }
            for (std::size_t b = state.blocks.size(); b > 0; --b) {
                if (const auto block = at(blockKey(message.id, b - 1))) {
                    end = block->position + block->length;
                    break;
                }
            }
        }
        spans_.push_back({message.id, message.role, QString::fromStdString(message.content),
                          message.timestamp, start, end - start});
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
    if (renderStep()) {
        scheduleRender();
    }
    updatePieces();
}

void KelvorTranscriptTextView::removeDraft() {
    renderedDraftSegments_.clear();
    draftChips_.reset();
    draftChipSteps_.clear();
    draftTailText_.reset();
    draftSpacerLength_ = 0;
    draftBudget_.reset();
    updatePieces();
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
    const std::vector<std::size_t>& keys = richText_->arrivedKeys();
    const std::unordered_set<std::size_t> arrived(keys.begin(), keys.end());
    const auto touched = [&](const Rendering& rendering) {
        return std::ranges::any_of(rendering.missed, [&](std::size_t key) { return arrived.contains(key); });
    };
    bool changed = false;
    // Committed blocks that showed a fallback for what arrived are rendered
    // again in place; the rest of the text stays as it is.
    for (auto& [id, state] : messageRenders_) {
        if (!state.parsed) {
            continue;
        }
        for (std::size_t b = 0; b < state.blocks.size(); ++b) {
            if (touched(state.blocks[b])) {
                cmark_node* node = state.blockNodes[b];
                state.blocks[b] = renderMarkdown([&] {
                    return ChatMarkdownRenderer::renderBlock(*state.parsed, node, richText_, *state.budget);
                });
                changed = true;
            }
        }
        if (state.blocks.size() == state.blockNodes.size() &&
            std::ranges::none_of(state.blocks, [](const Rendering& r) { return !r.missed.empty(); })) {
            state.parsed.reset();
            state.blockNodes.clear();
        }
    }
    // Segments keep the text they were first rendered from.
    for (DraftSegment& segment : renderedDraftSegments_) {
        if (touched(segment.rendering)) {
            segment.rendering = renderSegment(AssistantSegment{segment.id, segment.text});
            changed = true;
        }
    }
    if (changed) {
        updatePieces();
        emit renderedAgain();
    }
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
