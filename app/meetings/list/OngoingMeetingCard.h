#pragma once

#include "meetings/list/MeetingCardChrome.h"
#include "meetings/model/MeetingValues.h"

#include <optional>

class QLabel;

namespace kelvor::app {

class ClockText;
class LineLimitedText;
class MeetingSymbol;
class RecordingDot;

// The card of the meeting being recorded: a badge (a pulsing red dot while
// recording, else a grey dot), the title, the state ("Recording" with a
// running clock while it records and its start is known), up to three lines
// of the summary preview, and a chevron. A click anywhere calls `onTap`. Texts
// are plain. Updated in place by `update`, so hover survives a refresh. Main
// thread only.
class OngoingMeetingCard final : public MeetingCardChrome {
    Q_OBJECT

public:
    struct Content {
        std::string title;
        std::optional<MeetingDate> startedAt;
        MeetingRecordingState recordingState = MeetingRecordingState::idle;
        std::string summaryPreview;
        friend bool operator==(const Content&, const Content&) = default;
    };

    OngoingMeetingCard(Content content, std::function<void()> onTap, QWidget* parent = nullptr);

    void setContent(Content content);
    [[nodiscard]] const Content& content() const { return content_; }

    [[nodiscard]] static QString statusText(MeetingRecordingState state);
    [[nodiscard]] QString shownTitle() const;
    [[nodiscard]] QString shownStatus() const;
    // Empty while no clock shows.
    [[nodiscard]] QString shownClock() const;
    [[nodiscard]] const LineLimitedText& preview() const { return *preview_; }
    [[nodiscard]] bool showsPulsingDot() const;

private:
    void apply();
    void refreshClock();

    Content content_;
    QWidget* badgeDot_ = nullptr;
    RecordingDot* pulsingDot_;
    QLabel* title_;
    QLabel* status_;
    ClockText* clock_;
    LineLimitedText* preview_;
};

} // namespace kelvor::app
