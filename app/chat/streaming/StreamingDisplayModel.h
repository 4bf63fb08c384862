#pragma once

#include "runtime/Clock.h"

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

// A committed paragraph of the streaming answer; it never changes again, so a
// view renders each id once.
struct AssistantSegment {
    std::string id;
    std::string text; // as cut from the stream, never empty

    friend bool operator==(const AssistantSegment&, const AssistantSegment&) = default;
};

// A tool of the running turn that has finished.
struct StreamingToolStep {
    std::string id;
    std::string toolName;
    std::string label;                 // past tense, toolPastLabel
    std::optional<std::string> detail; // toolResultSummary of the result

    friend bool operator==(const StreamingToolStep&, const StreamingToolStep&) = default;
};

// What the live indicator shows: a running tool's card, the queued turn, or
// the model thinking. Phases of other kinds never compare equal; two tool
// cards are equal when name, label and query are.
struct StreamingActivityPhase {
    enum class Kind { runningTool, queued, thinking };

    Kind kind = Kind::thinking;
    std::string toolName;             // runningTool only
    std::string label;                // runningTool only: toolActiveLabel
    std::optional<std::string> query; // runningTool only: the search text or address

    static StreamingActivityPhase runningTool(std::string toolName, std::string label,
                                              std::optional<std::string> query);
    static StreamingActivityPhase queued() { return {Kind::queued, {}, {}, {}}; }
    static StreamingActivityPhase thinking() { return {Kind::thinking, {}, {}, {}}; }

    friend bool operator==(const StreamingActivityPhase& a, const StreamingActivityPhase& b) {
        if (a.kind != b.kind) {
            return false;
        }
        return a.kind != Kind::runningTool ||
               (a.toolName == b.toolName && a.label == b.label && a.query == b.query);
    }
};

// The display of one streaming answer: its text cut into committed segments
// and a short tail (480 characters outside an open code block), and a paced
// activity indicator (each indicator stays at least 1.5 s; a tool's card also
// until its tool has finished) over the list of finished tool steps. Answer
// text hides the indicator at once.
//
// Owned by one chat session model for its whole life and reset at every turn
// boundary. Main thread only; nothing fails. Time is read from the injected
// monotonic clock; the one pending re-evaluation is a single-shot QTimer.
// Subscribers install the two callbacks (capturing themselves weakly) and
// remove them when they go; both are called synchronously from the operations.
class StreamingDisplayModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::ptrdiff_t tailLimit = 480;
    static constexpr Clock::Duration minimumDisplayTime = std::chrono::milliseconds(1500);

    // `clock` absent: the process's steady clock.
    explicit StreamingDisplayModel(std::shared_ptr<Clock> clock = nullptr, QObject* parent = nullptr);
    ~StreamingDisplayModel() override;

    // After every appendAnswerText: all segments and the tail.
    std::function<void(const std::vector<AssistantSegment>& segments, const std::string& tail)>
        onDraftChanged;
    // When the visible steps or the indicator changed (or an emission is
    // forced); no indicator is std::nullopt.
    std::function<void(const std::vector<StreamingToolStep>& steps,
                       const std::optional<StreamingActivityPhase>& indicator)>
        onActivityChanged;

    [[nodiscard]] const std::vector<AssistantSegment>& segments() const { return segments_; }
    [[nodiscard]] const std::string& tail() const { return tail_; }
    [[nodiscard]] const StreamingActivityPhase& activityPhase() const { return activityPhase_; }
    [[nodiscard]] const std::vector<StreamingToolStep>& completedToolSteps() const {
        return completedToolSteps_;
    }
    [[nodiscard]] std::size_t shownToolCount() const { return shownToolCount_; }
    // The first shownToolCount of completedToolSteps: what a view shows now.
    [[nodiscard]] std::vector<StreamingToolStep> visibleToolSteps() const;
    [[nodiscard]] const std::optional<StreamingActivityPhase>& displayedPhase() const {
        return displayedPhase_;
    }

    // Clears everything for a new turn and emits an empty activity.
    void reset();
    // Appends answer text, commits what can be committed, hides the indicator
    // and emits the draft.
    void appendAnswerText(const std::string& delta);
    // A tool began; `arguments` is its JSON object ("query", else "url", names its query).
    void toolStarted(const std::string& name, const nlohmann::json& arguments);
    void toolFinished(const std::string& name, const std::string& result);
    void turnQueued();
    void turnStarted();
    // Re-evaluates the indicator and emits the activity when it changed (or always, forced).
    void updateDisplayedPhase(bool forceEmit);

    // The pending re-evaluation, if any, and when it is due on the clock.
    [[nodiscard]] bool hasPendingPhaseTimer() const { return phaseTimer_.isActive(); }
    [[nodiscard]] std::optional<Clock::TimePoint> phaseTimerDeadline() const;
    // Runs the pending re-evaluation now when it is due on the clock (a manual
    // clock moves without the timer noticing). Returns whether it ran.
    bool runDuePhaseTimer();

private:
    struct QueuedTool {
        StreamingActivityPhase phase;
        std::size_t index; // start ordinal within the turn, from 1
    };

    void emitActivityIfChanged(bool force);
    void schedulePhaseTimer(Clock::Duration delay);
    void cancelPhaseTimer();
    void phaseTimerFired();
    [[nodiscard]] Clock::Duration remainingDisplayTime(Clock::TimePoint now) const;

    std::shared_ptr<Clock> clock_;
    std::vector<AssistantSegment> segments_;
    std::string tail_;
    StreamingActivityPhase activityPhase_ = StreamingActivityPhase::thinking();
    std::vector<StreamingToolStep> completedToolSteps_;
    std::vector<QueuedTool> toolQueue_;
    std::size_t toolsStartedCount_ = 0;
    std::size_t toolsFinishedCount_ = 0;
    std::size_t shownToolCount_ = 0;
    bool isStreamingAnswer_ = false;
    std::optional<StreamingActivityPhase> displayedPhase_;
    std::optional<Clock::TimePoint> displayedSince_;
    std::optional<std::size_t> displayedToolIndex_;
    QTimer phaseTimer_;
    std::optional<Clock::TimePoint> phaseDeadline_;
    // Outer optional: whether anything was emitted yet.
    std::optional<std::optional<StreamingActivityPhase>> lastEmittedIndicator_;
    std::vector<StreamingToolStep> lastEmittedSteps_;
};

} // namespace kelvor::app
