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

// A finished meeting's row: a 20-wide selection checkbox, then its card. The
// checkbox shows (and takes clicks) only while the list is selecting or the
// pointer is over the row; hidden, it keeps its width, so cards never shift.
// Main thread only.
class SelectableMeetingRow final : public QWidget {
    Q_OBJECT

public:
    SelectableMeetingRow(const MeetingGroup& group, const MeetingCalendar& calendar,
                         std::function<void()> onToggleSelect, std::function<void()> onOpen,
                         QWidget* parent = nullptr);
    ~SelectableMeetingRow() override;

    void setGroup(const MeetingGroup& group);
    void setSelection(bool isSelected, bool isSelecting);

    [[nodiscard]] bool isHovered() const { return hovered_; }
    [[nodiscard]] bool isCheckboxShown() const;
    [[nodiscard]] QAbstractButton& checkbox() const { return *checkbox_; }
    [[nodiscard]] MeetingCard& card() const { return *card_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    void refreshCheckbox();

    bool hovered_ = false;
    bool selected_ = false;
    bool selecting_ = false;
    QAbstractButton* checkbox_;
    QGraphicsOpacityEffect* checkboxOpacity_;
    QVariantAnimation* fade_;
    MeetingCard* card_;
};

} // namespace kelvor::app
