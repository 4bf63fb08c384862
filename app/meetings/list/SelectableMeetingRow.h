#pragma once

#include "meetings/model/MeetingValues.h"

#include <QWidget>
#include <functional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kelvor::app {

class MeetingCalendar;
class MeetingCard;
class ProcessingMeetingCard;

// A row the user can select for deletion: a 20-wide selection checkbox, then
// the card of a finished meeting, or the waiting card of a meeting whose
// processing failed. The checkbox shows (and takes clicks) only while the
// list is selecting or the pointer is over the row; hidden, it keeps its
// width, so cards never shift. Main thread only.
class SelectableMeetingRow final : public QWidget {
    Q_OBJECT

public:
    // A finished meeting's row.
    SelectableMeetingRow(const MeetingGroup& group, const MeetingCalendar& calendar,
                         std::function<void()> onToggleSelect, std::function<void()> onOpen,
                         QWidget* parent = nullptr);
    // The row of a meeting whose processing failed (MeetingGroup::processingFailed).
    SelectableMeetingRow(const MeetingGroup& group, std::function<void()> onToggleSelect,
                         std::function<void()> onOpen, QWidget* parent = nullptr);
    ~SelectableMeetingRow() override;

    void setGroup(const MeetingGroup& group);
    void setSelection(bool isSelected, bool isSelecting);

    [[nodiscard]] bool isHovered() const { return hovered_; }
    [[nodiscard]] bool isCheckboxShown() const;
    [[nodiscard]] QAbstractButton& checkbox() const { return *checkbox_; }
    // The finished meeting's card; none in a failed meeting's row.
    [[nodiscard]] MeetingCard* meetingCard() const { return meetingCard_; }
    // The failed meeting's card; none in a finished meeting's row.
    [[nodiscard]] ProcessingMeetingCard* processingCard() const { return processingCard_; }
    [[nodiscard]] MeetingCard& card() const { return *meetingCard_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    SelectableMeetingRow(MeetingCard* meetingCard, ProcessingMeetingCard* processingCard,
                         std::function<void()> onToggleSelect, QWidget* parent);
    void refreshCheckbox();

    bool hovered_ = false;
    bool selected_ = false;
    bool selecting_ = false;
    QAbstractButton* checkbox_;
    QGraphicsOpacityEffect* checkboxOpacity_;
    QVariantAnimation* fade_;
    MeetingCard* meetingCard_ = nullptr;
    ProcessingMeetingCard* processingCard_ = nullptr;
};

} // namespace kelvor::app
