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
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <cmath>

namespace kelvor::app {
namespace {

constexpr qreal defaultHorizontalInset = 22;
constexpr qreal verticalInset = 14;

AttributedText toolStepChips(const std::vector<ChatMessage::ToolStep>& steps) {
    AttributedText chips;
    for (const ChatMessage::ToolStep& step : steps) {
        chips.append(toolStepChip(step, QString::fromStdString(toolSymbolName(step.toolName))));
    }
    return chips;
}

} // namespace

KelvorTranscriptTextView::KelvorTranscriptTextView(ChatRichText* richText, QWidget* parent)
    : ChatTextView(parent),
      richText_(richText != nullptr ? richText : &ChatRichText::shared()),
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
    lastTranscriptWidth_ = width;
    const int scrolled = verticalScrollBar()->value();
    const quint64 missesBefore = richText_ != nullptr ? richText_->missCount() : 0;
    Rendered rendered = renderTranscript(cachedMessages_, width);
    committedUsedFallback_ = richText_ != nullptr && richText_->missCount() != missesBefore;
    setAttributedText(rendered.text);
    applyVerticalInset();
    ++fullRenderCount_;
    spans_ = std::move(rendered.spans);
    attachmentHits_ = std::move(rendered.hits);
    attachmentByID_ = std::move(rendered.byID);
    committedLength_ = storageLength();
    renderedDraftSegments_.clear();
    draftChips_ = {};
    draftChipSteps_.clear();
    draftSeparatorLength_ = draftChipsLength_ = draftSegmentsLength_ = draftSpacerLength_ = 0;
    if (hasDraft()) {
        applyDraft(true);
    } else {
        layoutIndicatorHost();
    }
    // A new render keeps the reader where they were; following the end is the host's.
    verticalScrollBar()->setValue(scrolled);
    clearHover();
}

KelvorTranscriptTextView::Rendered
KelvorTranscriptTextView::renderTranscript(const std::vector<ChatMessage>& messages, qreal width) {
    Rendered result;
    AttributedText& text = result.text;
    if (!messages.empty()) {
        text.append(spacerString(15));
    }
    TextAttributes separator;
    separator.font = TextFont{1};
    separator.paragraph = [] {
        ParagraphStyle style;
        style.spacingAfter = 50;
        return style;
    }();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        if (i > 0) {
            text.append(QStringLiteral("\n"), separator);
        }
        const qsizetype start = text.length();
        const QString content = QString::fromStdString(message.content);
        if (message.role == ChatMessage::Role::assistant) {
            if (presentation_ == KelvorTranscriptPresentation::transcript) {
                std::optional<QString> label;
                if (message.speakerLabel) {
                    label = QString::fromStdString(*message.speakerLabel);
                }
                text.append(transcriptEntryString(content, label, width));
            } else {
                text.append(toolStepChips(message.toolSteps));
                text.append(ChatMarkdownRenderer::render(content, richText_));
            }
        } else {
            if (!message.attachments.empty()) {
                AttachmentChips chips = attachmentChipsString(message.attachments, text.length(), width);
                text.append(chips.text);
                for (AttachmentHit& hit : chips.hits) {
                    result.byID[hit.attachment.id] = hit.attachment;
                    result.hits.push_back(std::move(hit));
                }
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
        result.spans.push_back(
            {message.id, message.role, content, message.timestamp, start, text.length() - start});
    }
    return result;
}

bool KelvorTranscriptTextView::hasDraft() const {
    return !draftSegments_.empty() || !draftTail_.empty() || !draftToolSteps_.empty() || draftIndicator_;
}

qsizetype KelvorTranscriptTextView::truncateStorage(qsizetype position) {
    truncateAttributedText(*document(), position);
    if (position <= 0) {
        applyVerticalInset();
    }
    return storageLength();
}

qsizetype KelvorTranscriptTextView::appendStorage(const AttributedText& text) {
    const qsizetype before = storageLength();
    if (!text.isEmpty()) {
        appendAttributedText(text);
    }
    return storageLength() - before;
}

KelvorTranscriptTextView::RenderedSegment
KelvorTranscriptTextView::renderSegment(const AssistantSegment& segment) {
    const QString markdown = QString::fromStdString(segment.text);
    auto interval = KelvorPerf::ui().beginInterval(
        "ui.markdownRender", [&] { return "chars=" + std::to_string(graphemeCount(markdown)); });
    const quint64 missesBefore = richText_ != nullptr ? richText_->missCount() : 0;
    RenderedSegment rendered{segment.id, segment.text, ChatMarkdownRenderer::render(markdown, richText_),
                             false};
    rendered.usedFallback = richText_ != nullptr && richText_->missCount() != missesBefore;
    ++segmentRenderCount_;
    return rendered;
}

void KelvorTranscriptTextView::applyDraft(bool refreshSteps) {
    auto interval = KelvorPerf::ui().beginInterval("ui.applyDraft");
    const qsizetype base = std::min(storageLength(), committedLength_);
    if (!hasDraft()) {
        removeDraft();
        hideIndicator();
        return;
    }
    if (draftIndicator_) {
        sizeIndicatorHost();
    }
    // Everything from the first piece that changes to the end is written
    // again; pieces before it stay untouched, and segments already rendered
    // are written from their first rendering.
    const bool addSeparator = draftSeparatorLength_ == 0 && base >= 1;
    const qsizetype chipsStart = base + draftSeparatorLength_;
    const qsizetype segmentsStart = chipsStart + draftChipsLength_;
    const qsizetype tailStart = segmentsStart + draftSegmentsLength_;
    // Chips built from the same steps are the same text: kept as they are.
    const bool chipsChange = refreshSteps && draftToolSteps_ != draftChipSteps_;
    qsizetype rewriteFrom = tailStart;
    if (addSeparator) {
        rewriteFrom = base;
    } else if (chipsChange) {
        rewriteFrom = chipsStart;
    }
    truncateStorage(rewriteFrom);
    if (addSeparator) {
        draftSeparatorLength_ = appendStorage(spacerString(50));
    }
    if (chipsChange) {
        draftChips_ = toolStepChips(draftToolSteps_);
        draftChipSteps_ = draftToolSteps_;
    }
    if (rewriteFrom <= chipsStart) {
        draftChipsLength_ = appendStorage(draftChips_);
    }
    if (rewriteFrom <= segmentsStart) {
        draftSegmentsLength_ = 0;
        for (const RenderedSegment& segment : renderedDraftSegments_) {
            draftSegmentsLength_ += appendStorage(segment.rendered);
        }
    }
    for (const AssistantSegment& segment : draftSegments_) {
        const bool rendered = std::ranges::any_of(
            renderedDraftSegments_, [&](const RenderedSegment& r) { return r.id == segment.id; });
        if (rendered) {
            continue;
        }
        renderedDraftSegments_.push_back(renderSegment(segment));
        draftSegmentsLength_ += appendStorage(renderedDraftSegments_.back().rendered);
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
    appendStorage(tail);
    draftSpacerLength_ = tail.length() - tailLength;
    layoutIndicatorHost();
}

void KelvorTranscriptTextView::removeDraft() {
    const qsizetype base = std::min(storageLength(), committedLength_);
    if (storageLength() > base) {
        truncateStorage(base);
    }
    renderedDraftSegments_.clear();
    draftChips_ = {};
    draftChipSteps_.clear();
    draftSeparatorLength_ = draftChipsLength_ = draftSegmentsLength_ = draftSpacerLength_ = 0;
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
    if (committedUsedFallback_) {
        fullRender(lastTranscriptWidth_ > 0 ? lastTranscriptWidth_ : textWidth());
        emit renderedAgain();
        return;
    }
    const bool draftUsedFallback =
        std::ranges::any_of(renderedDraftSegments_, [](const RenderedSegment& s) { return s.usedFallback; });
    if (!draftUsedFallback) {
        return;
    }
    // Segments keep the text they were first rendered from.
    const qsizetype segmentsStart =
        std::min(storageLength(), committedLength_) + draftSeparatorLength_ + draftChipsLength_;
    truncateStorage(segmentsStart);
    draftSegmentsLength_ = 0;
    for (RenderedSegment& segment : renderedDraftSegments_) {
        if (segment.usedFallback) {
            segment = renderSegment(AssistantSegment{segment.id, segment.text});
        }
        draftSegmentsLength_ += appendStorage(segment.rendered);
    }
    draftSpacerLength_ = 0;
    applyDraft(false);
    emit renderedAgain();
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
