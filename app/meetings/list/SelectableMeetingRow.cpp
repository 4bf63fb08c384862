#include "meetings/list/SelectableMeetingRow.h"

#include "design/Motion.h"
#include "design/Palette.h"
#include "meetings/components/MeetingSymbol.h"
#include "meetings/list/MeetingCard.h"
#include "meetings/list/ProcessingMeetingCard.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

namespace kelvor::app {
namespace {

// The checkbox: the symbol alone, its whole square takes clicks.
class Checkbox final : public QAbstractButton {
public:
    explicit Checkbox(QWidget* parent)
        : QAbstractButton(parent), symbol_(new MeetingSymbol(QStringLiteral("square"), 19, QColor(), this)) {
        setAccessibleName(QStringLiteral("Select"));
        setFixedWidth(20);
        setMinimumHeight(19);
        setFocusPolicy(Qt::NoFocus);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(symbol_, 0, Qt::AlignCenter);
        setLook(false);
    }
    void setLook(bool selected) {
        symbol_->setSymbol(selected ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                           selected ? kelvorBlue() : withOpacity(kelvorGray(), 0.55));
    }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    MeetingSymbol* symbol_;
};

} // namespace

SelectableMeetingRow::SelectableMeetingRow(const MeetingGroup& group, const MeetingCalendar& calendar,
                                           std::function<void()> onToggleSelect, std::function<void()> onOpen,
                                           QWidget* parent)
    : SelectableMeetingRow(new MeetingCard(group, calendar, std::move(onOpen)), nullptr,
                           std::move(onToggleSelect), parent) {}

SelectableMeetingRow::SelectableMeetingRow(const MeetingGroup& group, std::function<void()> onToggleSelect,
                                           std::function<void()> onOpen, QWidget* parent)
    : SelectableMeetingRow(
          nullptr, new ProcessingMeetingCard(group, group.phase.processingStatus(), std::move(onOpen)),
          std::move(onToggleSelect), parent) {}

SelectableMeetingRow::SelectableMeetingRow(MeetingCard* meetingCard, ProcessingMeetingCard* processingCard,
                                           std::function<void()> onToggleSelect, QWidget* parent)
    : QWidget(parent),
      checkbox_(new Checkbox(this)),
      checkboxOpacity_(new QGraphicsOpacityEffect(checkbox_)),
      fade_(new QVariantAnimation(this)),
      meetingCard_(meetingCard),
      processingCard_(processingCard) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(checkbox_, 0, Qt::AlignVCenter);
    // The layout makes the card this row's child.
    row->addWidget(meetingCard_ != nullptr ? static_cast<QWidget*>(meetingCard_) : processingCard_, 1);
    checkboxOpacity_->setOpacity(0.0);
    checkbox_->setGraphicsEffect(checkboxOpacity_);
    checkbox_->setAttribute(Qt::WA_TransparentForMouseEvents);
    fade_->setDuration(120);
    fade_->setEasingCurve(kelvorEaseOut());
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { checkboxOpacity_->setOpacity(value.toReal()); });
    connect(checkbox_, &QAbstractButton::clicked, this, [onToggleSelect = std::move(onToggleSelect)] {
        if (onToggleSelect) {
            onToggleSelect();
        }
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
}

SelectableMeetingRow::~SelectableMeetingRow() = default;

int SelectableMeetingRow::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

void SelectableMeetingRow::setGroup(const MeetingGroup& group) {
    if (meetingCard_ != nullptr) {
        meetingCard_->setMeeting(group);
    } else {
        processingCard_->setGroup(group, group.phase.processingStatus());
    }
}

void SelectableMeetingRow::setSelection(bool isSelected, bool isSelecting) {
    selected_ = isSelected;
    selecting_ = isSelecting;
    static_cast<Checkbox*>(checkbox_)->setLook(isSelected);
    if (meetingCard_ != nullptr) {
        meetingCard_->setSelected(isSelected);
    }
    refreshCheckbox();
}

bool SelectableMeetingRow::isCheckboxShown() const {
    return selecting_ || hovered_;
}

bool SelectableMeetingRow::event(QEvent* event) {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter) {
        hovered_ = true;
        if (meetingCard_ != nullptr) {
            meetingCard_->setRowHovered(true); // a waiting card follows the pointer itself
        }
        refreshCheckbox();
    } else if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) {
        hovered_ = false;
        if (meetingCard_ != nullptr) {
            meetingCard_->setRowHovered(false);
        }
        refreshCheckbox();
    }
    return QWidget::event(event);
}

void SelectableMeetingRow::refreshCheckbox() {
    const bool shown = isCheckboxShown();
    // Hidden, it neither shows nor takes clicks but keeps its place.
    checkbox_->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    retarget(*fade_, checkboxOpacity_->opacity(), shown ? 1.0 : 0.0);
}

} // namespace kelvor::app
