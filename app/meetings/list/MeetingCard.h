#pragma once

#include "meetings/list/MeetingCardChrome.h"
#include "meetings/model/MeetingValues.h"

#include <functional>

class QLabel;

namespace kelvor::app {

class MeetingCalendar;

// The card of a finished meeting: a people tile, the title, the card subtitle
// (time, minutes, call application) and the counts "N decisions" and
// "N actions" (always both, the word unchanged for 1). Blue fill and outline
// when selected; hover (set by the row that holds the card) lightens the fill
// of an unselected card and raises the chevron. A click calls `onTap`. Main
// thread only.
class MeetingCard final : public MeetingCardChrome {
    Q_OBJECT

public:
    MeetingCard(const MeetingGroup& meeting, const MeetingCalendar& calendar, std::function<void()> onTap,
                QWidget* parent = nullptr);

    void setMeeting(const MeetingGroup& meeting);
    void setSelected(bool selected);
    void setRowHovered(bool hovered) { setHovered(hovered); }
    [[nodiscard]] bool isSelected() const { return selected_; }

    [[nodiscard]] QString shownTitle() const;
    [[nodiscard]] QString shownSubtitle() const;
    [[nodiscard]] QString shownDecisions() const;
    [[nodiscard]] QString shownActions() const;

protected:
    [[nodiscard]] QColor fillColor() const override;
    [[nodiscard]] QColor outlineColor() const override;

private:
    const MeetingCalendar& calendar_;
    bool selected_ = false;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* decisions_;
    QLabel* actions_;
};

} // namespace kelvor::app
