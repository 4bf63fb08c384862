#include "meetings/workspace/MeetingLiveSummaryView.h"

#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/markdown/MathMarkers.h"
#include "chat/streaming/ParagraphCutting.h"
#include "chat/text/TextDocumentWriter.h"
#include "coordinator/BackendCoordinator.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "util/Text.h"

#include <QDesktopServices>
#include <QTextFrame>
#include <QVBoxLayout>

namespace kelvor::app {

// ---- The text view ----

KelvorMarkdownTextView::KelvorMarkdownTextView(Renderer renderer, QWidget* parent)
    : QTextBrowser(parent),
      renderer_(std::move(renderer)),
      opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      panels_(new BlockPanelLayer(*this)) {
    if (!renderer_) {
        renderer_ = [](const QString& markdown) {
            return ChatMarkdownRenderer::render(markdown, &ChatRichText::shared());
        };
    }
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    QPalette colors = palette();
    colors.setColor(QPalette::Highlight, withOpacity(kelvorBlue(), 0.18));
    colors.setColor(QPalette::HighlightedText, kelvorNavy());
    colors.setColor(QPalette::Link, kelvorBlue());
    setPalette(colors);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (isOpenableLink(url) && opener_) {
            opener_(url);
        }
    });
    clearDocument();
}

bool KelvorMarkdownTextView::isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QVariant KelvorMarkdownTextView::loadResource(int type, const QUrl& name) {
    // The renderer puts its images (typeset math) into the document itself;
    // nothing is ever fetched from a file or the network.
    const QString scheme = name.scheme();
    if (type == QTextDocument::ImageResource &&
        (scheme == QLatin1String(mathInlineScheme) || scheme == QLatin1String(mathBlockScheme))) {
        return document()->resource(type, name);
    }
    return {};
}

void KelvorMarkdownTextView::clearDocument() {
    setAttributedText(*document(), AttributedText());
    // The panels of code blocks reach from the document margin across.
    document()->setDocumentMargin(horizontalInset);
    QTextFrameFormat inset = document()->rootFrame()->frameFormat();
    inset.setTopMargin(verticalInset);
    inset.setBottomMargin(verticalInset);
    document()->rootFrame()->setFrameFormat(inset);
    sealedLength_ = 0;
}

void KelvorMarkdownTextView::sealHere() {
    sealedLength_ = attributedLength(*document());
}

void KelvorMarkdownTextView::dropTail() {
    truncateAttributedText(*document(), sealedLength_);
}

void KelvorMarkdownTextView::append(const AttributedText& text) {
    appendAttributedText(*document(), text);
}

void KelvorMarkdownTextView::reset() {
    appliedMarkdown_.clear();
    tailBuffer_.clear();
    showingPlaceholder_ = false;
    clearDocument();
    viewport()->update();
}

void KelvorMarkdownTextView::showPlaceholder(const QString& text) {
    if (showingPlaceholder_) {
        return;
    }
    reset();
    showingPlaceholder_ = true;
    TextAttributes attributes;
    attributes.font = TextFont{13};
    attributes.foreground = kelvorGray();
    append(AttributedText(text, attributes));
}

void KelvorMarkdownTextView::applyMarkdown(const std::string& text) {
    if (showingPlaceholder_) {
        reset();
    }
    if (text == appliedMarkdown_) {
        return;
    }
    if (!text.starts_with(appliedMarkdown_)) {
        reset(); // rewritten rather than extended
    }
    tailBuffer_ += text.substr(appliedMarkdown_.size());
    appliedMarkdown_ = text;

    std::vector<std::string> pieces;
    drainCompletedParagraphs(tailBuffer_, pieces);
    splitOversizedTail(tailBuffer_, tailLimit, pieces);

    dropTail();
    for (const std::string& piece : pieces) {
        append(renderer_(QString::fromStdString(piece)));
    }
    if (!pieces.empty()) {
        sealHere();
    }
    if (!tailBuffer_.empty()) {
        append(renderer_(QString::fromStdString(tailBuffer_)));
    }
    viewport()->update();
}

void KelvorMarkdownTextView::paintEvent(QPaintEvent* event) {
    panels_->paint();
    QTextBrowser::paintEvent(event);
}

// ---- The bound view ----

MeetingLiveSummaryView::MeetingLiveSummaryView(KelvorMarkdownTextView::Renderer renderer, QWidget* parent)
    : QWidget(parent),
      text_(new KelvorMarkdownTextView(std::move(renderer), this)),
      follower_(new TranscriptScrollFollower(
          *text_, {.pinnedDistance = pinDistance, .quietPause = std::chrono::milliseconds(scrollPauseMs)})) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
}

void MeetingLiveSummaryView::bind(BackendCoordinator& coordinator) {
    bound_ = &coordinator;
    const QPointer<MeetingLiveSummaryView> self(this);
    coordinator.setOnLiveSummaryChanged([self](const std::string& summary) {
        if (self && self->isVisible()) {
            self->applyLiveSummary(summary);
        }
    });
    applyLiveSummary(coordinator.liveSummary());
}

void MeetingLiveSummaryView::applyLiveSummary(const std::string& text) {
    const bool wasPinned = follower_->pinnedToBottom();
    if (!trimmed(text).empty()) {
        text_->applyMarkdown(text);
    } else {
        text_->showPlaceholder(placeholder_);
    }
    if (wasPinned) {
        follower_->followEnd();
    }
}

} // namespace kelvor::app
