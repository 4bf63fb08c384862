#pragma once

#include "meetings/list/MeetingCardChrome.h"
#include "meetings/model/MeetingValues.h"

#include <functional>

class QLabel;

namespace kelvor::app {

class LineLimitedText;

// The card of a recorded meeting still being transcribed or summarised:
// activity bars on a mist tile, the title, the step ("Transcribing…",
// "Summarizing…", "Processing…") and up to three lines of the group's stored
// summary preview. A click anywhere calls `onTap`. Updated in place. Main
// thread only.
class ProcessingMeetingCard final : public MeetingCardChrome {
    Q_OBJECT

public:
    ProcessingMeetingCard(const MeetingGroup& group, MeetingProcessingStatus status,
                          std::function<void()> onTap, QWidget* parent = nullptr);

    void setGroup(const MeetingGroup& group, MeetingProcessingStatus status);

    [[nodiscard]] static QString statusText(MeetingProcessingStatus status);
    [[nodiscard]] QString shownTitle() const;
    [[nodiscard]] QString shownStatus() const;
    [[nodiscard]] const LineLimitedText& preview() const { return *preview_; }

private:
    QLabel* title_;
    QLabel* status_;
    LineLimitedText* preview_;
};

} // namespace kelvor::app
