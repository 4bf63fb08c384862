#include "onboarding/profile/NotesField.h"

#include "design/FieldChrome.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>

namespace kelvor::app {

namespace {

// The editor's document keeps a margin of its own around the text.
constexpr int documentMargin = 4;

QColor mix(const QColor& from, const QColor& to, qreal t) {
    const auto lerp = [t](float a, float b) { return a + static_cast<float>(t) * (b - a); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

NotesField::NotesField(const QString& placeholder, int minimumLines, int maximumLines, QWidget* parent)
    : QWidget(parent),
      editor_(new QPlainTextEdit(this)),
      minimumLines_(minimumLines),
      maximumLines_(maximumLines) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(KelvorFieldChrome::horizontalInset - documentMargin,
                               KelvorFieldChrome::verticalInset - documentMargin,
                               KelvorFieldChrome::horizontalInset - documentMargin,
                               KelvorFieldChrome::verticalInset - documentMargin);
    layout->addWidget(editor_);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(kelvorFont(KelvorFieldChrome::fontSize));
    editor_->document()->setDocumentMargin(documentMargin);
    editor_->setPlaceholderText(placeholder);
    editor_->setTabChangesFocus(true);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette colors = editor_->palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, kelvorNavy());
    colors.setColor(QPalette::PlaceholderText, kelvorGray());
    colors.setColor(QPalette::Highlight, withOpacity(kelvorBlue(), 0.25));
    colors.setColor(QPalette::HighlightedText, kelvorNavy());
    editor_->setPalette(colors);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->installEventFilter(this);

    focusAnimation_.setDuration(static_cast<int>(motion::focusRing.count()));
    focusAnimation_.setEasingCurve(kelvorEaseOut());
    connect(&focusAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        focusProgress_ = value.toReal();
        update();
    });
    connect(editor_, &QPlainTextEdit::textChanged, this, &NotesField::fitHeight);
    fitHeight();
}

QString NotesField::text() const {
    return editor_->toPlainText();
}

int NotesField::visibleLines() const {
    int lines = 0;
    for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next()) {
        lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    return std::clamp(lines, minimumLines_, maximumLines_);
}

void NotesField::fitHeight() {
    const int lineHeight = QFontMetrics(editor_->font()).lineSpacing();
    editor_->setFixedHeight(visibleLines() * lineHeight + 2 * documentMargin);
    editor_->setVerticalScrollBarPolicy(visibleLines() >= maximumLines_ ? Qt::ScrollBarAsNeeded
                                                                        : Qt::ScrollBarAlwaysOff);
}

bool NotesField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        retarget(focusAnimation_, focusProgress_, event->type() == QEvent::FocusIn ? 1.0 : 0.0);
    }
    return false;
}

void NotesField::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = 1.0 + 0.5 * focusProgress_;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2),
                         KelvorFieldChrome::cornerRadius, KelvorFieldChrome::cornerRadius);
    painter.fillPath(shape, kelvorMist());
    painter.setPen(QPen(mix(withOpacity(kelvorNavy(), 0.08), kelvorBlue(), focusProgress_), width));
    painter.drawPath(shape);
}

} // namespace kelvor::app
