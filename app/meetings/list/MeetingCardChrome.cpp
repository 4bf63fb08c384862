#include "meetings/list/MeetingCardChrome.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "meetings/components/MeetingSymbol.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

// The 44 × 44 rounded tile; its child is centred on it.
class IconTile final : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(44, 44);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* centre = new QVBoxLayout(this);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->setAlignment(Qt::AlignCenter);
    }
    void setFill(const QColor& fill) {
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, fill_);
    }

private:
    QColor fill_ = kelvorMist();
};

} // namespace

MeetingCardChrome::MeetingCardChrome(Qt::Alignment rowAlignment, bool tracksHover, QWidget* parent)
    : QAbstractButton(parent),
      tracksHover_(tracksHover),
      tile_(new IconTile(this)),
      column_(new QVBoxLayout()),
      chevron_(
          new MeetingSymbol(QStringLiteral("chevron.right"), 12, withOpacity(kelvorGray(), 0.45), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(tile_, 0, rowAlignment);
    column_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(column_, 1);
    row->addWidget(chevron_, 0, rowAlignment);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    pointingHandCursorHover(*this);
}

QBoxLayout& MeetingCardChrome::tileLayout() const {
    return *static_cast<QBoxLayout*>(tile_->layout());
}

QSize MeetingCardChrome::sizeHint() const {
    return layout()->sizeHint();
}

QSize MeetingCardChrome::minimumSizeHint() const {
    return layout()->minimumSize();
}

int MeetingCardChrome::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

void MeetingCardChrome::setHovered(bool hovered) {
    if (hovered == hovered_) {
        return;
    }
    hovered_ = hovered;
    chevron_->setSymbol(chevron_->symbolName(), withOpacity(kelvorGray(), hovered ? 0.9 : 0.45));
    update();
}

void MeetingCardChrome::setTileFill(const QColor& fill) {
    static_cast<IconTile*>(tile_)->setFill(fill);
}

QColor MeetingCardChrome::fillColor() const {
    return hovered_ ? kelvorMist() : QColor(Qt::white);
}

QColor MeetingCardChrome::outlineColor() const {
    return withOpacity(kelvorNavy(), hovered_ ? 0.14 : 0.10);
}

bool MeetingCardChrome::event(QEvent* event) {
    if (tracksHover_) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
            setHovered(true);
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
            setHovered(false);
        }
    }
    return QAbstractButton::event(event);
}

void MeetingCardChrome::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, fillColor());
    painter.strokePath(card, QPen(outlineColor(), 1.0));
}

QLabel* MeetingCardChrome::makeLabel(qreal size, int weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(kelvorFont(size, static_cast<QFont::Weight>(weight)));
    setForeground(*label, color);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace kelvor::app
