#include "chat/streaming/StreamingDisplayModel.h"

#include "chat/streaming/ParagraphCutting.h"
#include "chat/streaming/ToolVocabulary.h"
#include "platform/random/SecureRandom.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kelvor::app {
namespace {

std::string freshID() {
    return randomUuid().upperText();
}

// The argument as a query when it is a non-empty string.
std::optional<std::string> textArgument(const nlohmann::json& arguments, const char* key) {
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

StreamingActivityPhase StreamingActivityPhase::runningTool(std::string toolName, std::string label,
                                                           std::optional<std::string> query) {
    return {Kind::runningTool, std::move(toolName), std::move(label), std::move(query)};
}

StreamingDisplayModel::StreamingDisplayModel(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock::steady()) {
    phaseTimer_.setSingleShot(true);
    phaseTimer_.setTimerType(Qt::PreciseTimer);
    connect(&phaseTimer_, &QTimer::timeout, this, &StreamingDisplayModel::phaseTimerFired);
}

StreamingDisplayModel::~StreamingDisplayModel() = default;

std::vector<StreamingToolStep> StreamingDisplayModel::visibleToolSteps() const {
    const std::size_t shown = std::min(shownToolCount_, completedToolSteps_.size());
    return {completedToolSteps_.begin(), completedToolSteps_.begin() + static_cast<std::ptrdiff_t>(shown)};
}

void StreamingDisplayModel::reset() {
    segments_.clear();
    completedToolSteps_.clear();
    toolQueue_.clear();
    lastEmittedSteps_.clear();
    tail_.clear();
    activityPhase_ = StreamingActivityPhase::thinking();
    cancelPhaseTimer();
    displayedPhase_.reset();
    displayedSince_.reset();
    displayedToolIndex_.reset();
    toolsStartedCount_ = 0;
    toolsFinishedCount_ = 0;
    shownToolCount_ = 0;
    isStreamingAnswer_ = false;
    lastEmittedIndicator_.reset();
    if (onActivityChanged) {
        const auto callback = onActivityChanged;
        callback({}, std::nullopt);
    }
}

void StreamingDisplayModel::appendAnswerText(const std::string& delta) {
    std::string working = tail_ + delta;
    std::vector<std::string> pieces;
    drainCompletedParagraphs(working, pieces);
    splitOversizedTail(working, tailLimit, pieces);
    for (std::string& piece : pieces) {
        segments_.push_back({freshID(), std::move(piece)});
    }
    tail_ = std::move(working);
    isStreamingAnswer_ = true;
    updateDisplayedPhase(false);
    if (onDraftChanged) {
        const auto callback = onDraftChanged;
        callback(segments_, tail_);
    }
}

void StreamingDisplayModel::toolStarted(const std::string& name, const nlohmann::json& arguments) {
    std::optional<std::string> query = textArgument(arguments, "query");
    if (!query) {
        query = textArgument(arguments, "url");
    }
    activityPhase_ = StreamingActivityPhase::runningTool(name, toolActiveLabel(name), std::move(query));
    isStreamingAnswer_ = false;
    ++toolsStartedCount_;
    toolQueue_.push_back({activityPhase_, toolsStartedCount_});
    updateDisplayedPhase(false);
}

void StreamingDisplayModel::toolFinished(const std::string& name, const std::string& result) {
    completedToolSteps_.push_back({freshID(), name, toolPastLabel(name), toolResultSummary(result)});
    ++toolsFinishedCount_;
    activityPhase_ = StreamingActivityPhase::thinking();
    isStreamingAnswer_ = false;
    updateDisplayedPhase(false);
}

void StreamingDisplayModel::turnQueued() {
    activityPhase_ = StreamingActivityPhase::queued();
    updateDisplayedPhase(false);
}

void StreamingDisplayModel::turnStarted() {
    if (activityPhase_.kind == StreamingActivityPhase::Kind::queued) {
        activityPhase_ = StreamingActivityPhase::thinking();
    }
    updateDisplayedPhase(false);
}

Clock::Duration StreamingDisplayModel::remainingDisplayTime(Clock::TimePoint now) const {
    return minimumDisplayTime - (now - *displayedSince_);
}

void StreamingDisplayModel::updateDisplayedPhase(bool forceEmit) {
    if (isStreamingAnswer_) {
        // The answer is never held back by pacing.
        cancelPhaseTimer();
        toolQueue_.clear();
        shownToolCount_ = completedToolSteps_.size();
        displayedToolIndex_.reset();
        displayedPhase_.reset();
        displayedSince_.reset();
        emitActivityIfChanged(forceEmit);
        return;
    }
    const Clock::TimePoint now = clock_->now();
    if (displayedToolIndex_) {
        const std::size_t shownTool = *displayedToolIndex_;
        if (toolsFinishedCount_ < shownTool) {
            emitActivityIfChanged(forceEmit); // the card stays while its tool runs
            return;
        }
        if (const Clock::Duration remaining = remainingDisplayTime(now);
            remaining > Clock::Duration::zero()) {
            schedulePhaseTimer(remaining);
            emitActivityIfChanged(forceEmit);
            return;
        }
        shownToolCount_ = shownTool;
        displayedToolIndex_.reset();
        displayedPhase_.reset();
    }
    if (!toolQueue_.empty()) {
        QueuedTool next = std::move(toolQueue_.front());
        toolQueue_.erase(toolQueue_.begin());
        displayedPhase_ = std::move(next.phase);
        displayedToolIndex_ = next.index;
        displayedSince_ = now;
        cancelPhaseTimer();
        schedulePhaseTimer(minimumDisplayTime);
        emitActivityIfChanged(true);
        return;
    }
    std::optional<StreamingActivityPhase> wanted;
    if (activityPhase_.kind == StreamingActivityPhase::Kind::queued) {
        wanted = StreamingActivityPhase::queued();
    } else if (activityPhase_.kind == StreamingActivityPhase::Kind::thinking && !isStreamingAnswer_) {
        wanted = StreamingActivityPhase::thinking();
    }
    if (wanted == displayedPhase_) {
        emitActivityIfChanged(forceEmit);
        return;
    }
    if (displayedPhase_ && displayedSince_) {
        if (const Clock::Duration remaining = remainingDisplayTime(now);
            remaining > Clock::Duration::zero()) {
            schedulePhaseTimer(remaining);
            emitActivityIfChanged(forceEmit);
            return;
        }
    }
    cancelPhaseTimer();
    displayedPhase_ = std::move(wanted);
    displayedSince_ = displayedPhase_ ? std::optional(now) : std::nullopt;
    emitActivityIfChanged(true);
}

void StreamingDisplayModel::emitActivityIfChanged(bool force) {
    std::vector<StreamingToolStep> steps = visibleToolSteps();
    if (!force && lastEmittedIndicator_ && *lastEmittedIndicator_ == displayedPhase_ &&
        lastEmittedSteps_ == steps) {
        return;
    }
    lastEmittedIndicator_ = displayedPhase_;
    lastEmittedSteps_ = steps;
    if (onActivityChanged) {
        const auto callback = onActivityChanged;
        callback(steps, displayedPhase_);
    }
}

void StreamingDisplayModel::schedulePhaseTimer(Clock::Duration delay) {
    if (phaseTimer_.isActive()) {
        return; // the pending timer already fires at that moment
    }
    phaseDeadline_ = clock_->now() + delay;
    // Rounded up, so the timer never fires before the indicator's time is over.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
    phaseTimer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(milliseconds.count(), 0)));
}

void StreamingDisplayModel::cancelPhaseTimer() {
    phaseTimer_.stop();
    phaseDeadline_.reset();
}

void StreamingDisplayModel::phaseTimerFired() {
    phaseDeadline_.reset();
    updateDisplayedPhase(false);
}

std::optional<Clock::TimePoint> StreamingDisplayModel::phaseTimerDeadline() const {
    return phaseTimer_.isActive() ? phaseDeadline_ : std::nullopt;
}

bool StreamingDisplayModel::runDuePhaseTimer() {
    if (!phaseTimer_.isActive() || !phaseDeadline_ || clock_->now() < *phaseDeadline_) {
        return false;
    }
    phaseTimer_.stop();
    phaseTimerFired();
    return true;
}

} // namespace kelvor::app
