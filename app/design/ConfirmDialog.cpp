#include "design/ConfirmDialog.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/SoftShadow.h"
#include "design/TextStyles.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

constexpr int cardPadding = 22;
constexpr qreal cardRadius = 16.0;

// A capsule button drawn by itself (no platform bezel): the label is the
// whole button.
class CapsuleButton final : public QAbstractButton {
public:
    CapsuleButton(const QString& title, QFont font, QColor text, QColor fill, std::optional<QColor> outline,
                  int horizontalPadding, QWidget* parent)
        : QAbstractButton(parent),
          text_(std::move(text)),
          fill_(std::move(fill)),
          outline_(std::move(outline)),
          horizontalPadding_(horizontalPadding) {
        setText(title);
        setFont(std::move(font));
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TranslucentBackground);
        pointingHandCursorHover(*this);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding_, metrics.height() + 2 * 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isDown() ? 0.75 : 1.0);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        painter.fillPath(path, fill_);
        if (outline_) {
            painter.strokePath(path, QPen(*outline_, 1.0));
        }
        painter.setFont(font());
        painter.setPen(text_);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    QColor text_;
    QColor fill_;
    std::optional<QColor> outline_;
    int horizontalPadding_;
};

// The white card: it swallows clicks so they never reach the backdrop.
class Card final : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
        painter.fillPath(path, Qt::white);
        painter.strokePath(path, QPen(withOpacity(kelvorNavy(), 0.08), 1.0));
    }
};

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true); // wraps onto as many lines as it needs
    label->setSizePolicy(policy);
    label->setWordWrap(true);
    label->setFont(font);
    setForeground(*label, color);
    return label;
}

} // namespace

KelvorConfirmDialog::KelvorConfirmDialog(const QString& title, const QString& message,
                                         const QString& confirmTitle, std::function<void()> onCancel,
                                         std::function<void()> onConfirm, QWidget* presenter)
    : QWidget(presenter),
      onCancel_(std::move(onCancel)),
      onConfirm_(std::move(onConfirm)),
      card_(new Card(this)),
      title_(plainLabel(title, styledFont(kelvorFont(16, QFont::DemiBold), kelvorHeading()), kelvorNavy(),
                        card_)),
      message_(plainLabel(message, kelvorFont(13), kelvorGray(), card_)),
      cancel_(new CapsuleButton(QStringLiteral("Cancel"), kelvorFont(13, QFont::Medium), kelvorNavy(),
                                kelvorMist(), withOpacity(kelvorNavy(), 0.1), 16, card_)),
      confirm_(new CapsuleButton(confirmTitle, kelvorFont(13, QFont::DemiBold), Qt::white, kelvorSystemRed(),
                                 std::nullopt, 18, card_)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    column->setSpacing(12);
    column->addWidget(title_);
    column->addWidget(message_);
    column->addLayout(buttons);

    connect(cancel_, &QAbstractButton::clicked, this, [this] { onCancel_(); });
    connect(confirm_, &QAbstractButton::clicked, this, [this] { onConfirm_(); });

    if (presenter != nullptr) {
        presenter->installEventFilter(this);
        setGeometry(presenter->rect());
    }
    placeCard();
}

QString KelvorConfirmDialog::title() const {
    return title_->text();
}
QString KelvorConfirmDialog::message() const {
    return message_->text();
}

bool KelvorConfirmDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return false;
}

void KelvorConfirmDialog::placeCard() {
    const int height = card_->layout()->heightForWidth(cardWidth);
    const int cardHeight = height > 0 ? height : card_->sizeHint().height();
    card_->setGeometry((width() - cardWidth) / 2, (this->height() - cardHeight) / 2, cardWidth, cardHeight);
    update();
}

void KelvorConfirmDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void KelvorConfirmDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    raise();
    placeCard();
    setFocus(Qt::OtherFocusReason);
}

void KelvorConfirmDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(kelvorNavy(), 0.22));
    painter.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(painter, card_->geometry(), cardRadius, withOpacity(kelvorNavy(), 0.2), 24,
                    QPointF(0, 10));
}

void KelvorConfirmDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        onCancel_();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        onConfirm_();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void KelvorConfirmDialog::mousePressEvent(QMouseEvent* event) {
    backdropPressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void KelvorConfirmDialog::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = backdropPressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->pos()) && !card_->geometry().contains(event->pos());
    backdropPressed_ = false;
    event->accept();
    if (click) {
        onCancel_();
    }
}

} // namespace kelvor::app
