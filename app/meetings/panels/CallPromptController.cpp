#include "meetings/panels/CallPromptController.h"

#include "design/Palette.h"
#include "design/SoftShadow.h"
#include "design/TextStyles.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/components/PillButton.h"
#include "meetings/panels/FloatingPanel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvor::app {

// ---- Countdown ----

bool CallPromptCountdown::tick() {
    if (isHovering || didDismiss) {
        return false;
    }
    remaining -= step;
    if (remaining <= 0) {
        didDismiss = true;
        return true;
    }
    return false;
}

void CallPromptCountdown::setHovering(bool inside) {
    isHovering = inside;
    if (inside) {
        remaining = total;
    }
}

double CallPromptCountdown::fraction() const {
    const double share = remaining / total;
    return share > 0 ? share : 0;
}

namespace {

// A capsule button: filled (Record) or outlined (Not now).
class CapsuleButton final : public QAbstractButton {
public:
    CapsuleButton(const QString& title, QFont font, QColor text, std::optional<QColor> fill,
                  std::optional<QColor> stroke, int horizontalPadding, QWidget* parent)
        : QAbstractButton(parent),
          textColor_(std::move(text)),
          fill_(std::move(fill)),
          stroke_(std::move(stroke)),
          padding_(horizontalPadding) {
        setText(title);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + 2 * padding_, fontMetrics().height() + 12};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath capsule = capsulePath(QRectF(rect()));
        if (fill_) {
            painter.fillPath(capsule, *fill_);
        }
        if (stroke_) {
            painter.setPen(QPen(*stroke_, 1));
            painter.drawPath(capsule);
        }
        painter.setPen(textColor_);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor textColor_;
    std::optional<QColor> fill_;
    std::optional<QColor> stroke_;
    int padding_;
};

// The 34 × 34 tile with the microphone-wave symbol.
class PromptTile final : public QWidget {
public:
    explicit PromptTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(34, 34);
        auto* symbol = new MeetingSymbol(QStringLiteral("waveform.badge.mic"), 15, kelvorBlue(), this);
        symbol->move(9, 9);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(path, withOpacity(kelvorBlue(), 0.1));
    }
};

// The countdown bar: the track and the fill from the leading edge.
class CountdownBar final : public QWidget {
public:
    CountdownBar(const CallPromptCountdown& countdown, QWidget* parent)
        : QWidget(parent), countdown_(countdown) {
        setFixedHeight(3);
    }
    [[nodiscard]] qreal fillWidth() const { return std::max(0.0, width() * countdown_.fraction()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The card's rounded corners clip the bar along its bottom edge.
        const QWidget* card = parentWidget();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(card->rect())
                                 .adjusted(CallRecordPromptView::margin, CallRecordPromptView::margin,
                                           -CallRecordPromptView::margin, -CallRecordPromptView::margin)
                                 .translated(-QPointF(pos())),
                             14, 14);
        painter.setClipPath(shape);
        painter.fillRect(rect(), withOpacity(kelvorBlue(), 0.15));
        painter.fillRect(QRectF(0, 0, fillWidth(), height()), kelvorBlue());
    }

private:
    const CallPromptCountdown& countdown_;
};

} // namespace

// ---- The card ----

CallRecordPromptView::CallRecordPromptView(const DetectedCall& call, std::function<void()> onRecord,
                                           std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(0);

    auto* content = new QWidget(this);
    content->setFixedWidth(cardWidth);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new PromptTile(content), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QLabel(tr("Record this call?"), content);
    title->setTextFormat(Qt::PlainText);
    title->setFont(kelvorFont(13, QFont::DemiBold));
    setForeground(*title, kelvorNavy());
    texts->addWidget(title);
    message_ = new QLabel(tr("%1 is in a call. Kelvor can take notes and summarize it.")
                              .arg(QString::fromStdString(call.appName)),
                          content);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(kelvorFont(11));
    setForeground(*message_, kelvorGray());
    texts->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    record_ = new CapsuleButton(tr("Record"), kelvorFont(12, QFont::DemiBold), Qt::white, kelvorBlue(),
                                std::nullopt, 14, content);
    notNow_ = new CapsuleButton(tr("Not now"), kelvorFont(12, QFont::Medium), kelvorGray(), std::nullopt,
                                withOpacity(kelvorNavy(), 0.12), 12, content);
    buttons->addWidget(record_);
    buttons->addWidget(notNow_);
    buttons->addStretch(1);
    texts->addLayout(buttons);
    row->addLayout(texts, 1);
    outer->addWidget(content);
    bar_ = new CountdownBar(countdown_, this);
    bar_->setFixedWidth(cardWidth);
    outer->addWidget(bar_);

    connect(record_, &QAbstractButton::clicked, this, [onRecord = std::move(onRecord)] {
        if (onRecord) {
            onRecord();
        }
    });
    connect(notNow_, &QAbstractButton::clicked, this, [this] {
        if (onDismiss_) {
            onDismiss_();
        }
    });
    ticker_.setInterval(static_cast<int>(CallPromptCountdown::step * 1000));
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &CallRecordPromptView::tick);
    ticker_.start();
}

QString CallRecordPromptView::message() const {
    return message_->text();
}

qreal CallRecordPromptView::barFillWidth() const {
    return static_cast<const CountdownBar*>(bar_)->fillWidth();
}

void CallRecordPromptView::tick() {
    const bool expired = countdown_.tick();
    bar_->update();
    if (expired && onDismiss_) {
        onDismiss_();
    }
}

void CallRecordPromptView::setHovering(bool inside) {
    countdown_.setHovering(inside);
    bar_->update();
}

void CallRecordPromptView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void CallRecordPromptView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void CallRecordPromptView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    paintSoftShadow(painter, card, 14, withOpacity(kelvorNavy(), 0.18), 18, QPointF(0, 8));
    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);
    painter.fillPath(shape, Qt::white);
    painter.setPen(QPen(withOpacity(kelvorNavy(), 0.08), 1));
    painter.drawPath(shape);
}

// ---- The controller ----

CallPromptController::CallPromptController() = default;
CallPromptController::~CallPromptController() = default;

void CallPromptController::show(const DetectedCall& call, std::function<void()> record,
                                std::function<void()> dismiss) {
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        FloatingPanel::configure(*window_, false);
        window_->setWindowTitle(QStringLiteral("Record this call?"));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // A fresh card: a full countdown, no hover, no dismissal yet.
    if (card_) {
        card_->hide();
        card_->deleteLater();
    }
    card_ = new CallRecordPromptView(call, std::move(record), std::move(dismiss), window_.get());
    window_->layout()->addWidget(card_);
    // The card is 316 wide; its height follows its wrapped message.
    const int width = card_->sizeHint().width();
    window_->setFixedSize(width, card_->hasHeightForWidth() ? card_->heightForWidth(width)
                                                            : card_->sizeHint().height());
    positionTopRight();
    if (!window_->isVisible()) {
        window_->setWindowOpacity(0);
    }
    FloatingPanel::present(*window_);
    FloatingPanel::fade(*window_, 1.0, fadeInMs);
}

void CallPromptController::positionTopRight() {
    const QRect area = FloatingPanel::availableArea();
    if (area.isEmpty()) {
        return;
    }
    const QSize size = window_->size();
    window_->move(area.x() + area.width() - size.width() - inset, area.y() + inset);
}

void CallPromptController::fadeOut() {
    if (!window_ || !window_->isVisible()) {
        return;
    }
    const QPointer<QWidget> window(window_.get());
    FloatingPanel::fade(*window_, 0.0, fadeOutMs, [window] {
        if (window) {
            window->hide();
        }
    });
}

} // namespace kelvor::app
