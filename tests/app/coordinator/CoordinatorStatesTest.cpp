#include "coordinator/ContextCollectionStatus.h"
#include "coordinator/LiveSummaryThrottle.h"
#include "coordinator/MeetingRecordingState.h"
#include "coordinator/ModelSetupState.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Capture = AccessibilityCaptureState;
using Status = ContextCollectionStatus;

TEST(ContextCollectionStatusTest, FirstMatchingRowWins) {
    struct Case {
        bool enabled;
        Capture capture;
        bool trusted;
        Status expected;
    };
    const std::vector<Case> cases = {
        {false, Capture::of(Capture::Case::running), true, {Status::Case::paused, {}}},
        {false, Capture::failed("x"), false, {Status::Case::paused, {}}},
        {true, Capture::of(Capture::Case::stopped), true, {Status::Case::settling, {}}},
        {true, Capture::of(Capture::Case::stopped), false, {Status::Case::needsAccessibility, {}}},
        {true, Capture::of(Capture::Case::starting), false, {Status::Case::settling, {}}},
        {true, Capture::of(Capture::Case::stopping), true, {Status::Case::settling, {}}},
        {true, Capture::of(Capture::Case::running), false, {Status::Case::collecting, {}}},
        {true, Capture::of(Capture::Case::permissionMissing), true, {Status::Case::needsAccessibility, {}}},
        {true, Capture::failed("abc"), true, {Status::Case::failed, "abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Status::derive(c.enabled, c.capture, c.trusted), c.expected)
            << c.enabled << " " << c.capture.description() << " " << c.trusted;
    }
    EXPECT_NE(Status::derive(true, Capture::failed("abc"), true),
              Status::derive(true, Capture::failed("abd"), true));
}

TEST(MeetingRecordingStateTest, TransitionTable) {
    using S = MeetingRecordingState;
    using E = MeetingRecordingEvent;
    const std::vector<S> states = {S::idle, S::starting, S::recording, S::stopping, S::paused};
    const std::map<std::pair<S, E>, S> allowed = {
        {{S::idle, E::startBegins}, S::starting},
        {{S::starting, E::captureStarted}, S::recording},
        {{S::starting, E::startFailed}, S::idle},
        {{S::recording, E::pauseBegins}, S::stopping},
        {{S::stopping, E::pauseFinished}, S::paused},
        {{S::stopping, E::stopFailed}, S::stopping},
        {{S::recording, E::pauseWithoutSession}, S::paused},
        {{S::paused, E::resumeBegins}, S::starting},
        {{S::starting, E::resumeFailed}, S::paused},
    };
    for (const S from : states) {
        for (const E event :
             {E::startBegins, E::captureStarted, E::startFailed, E::pauseBegins, E::pauseFinished,
              E::stopFailed, E::pauseWithoutSession, E::resumeBegins, E::resumeFailed}) {
            const auto found = allowed.find({from, event});
            const std::optional<S> expected =
                found == allowed.end() ? std::nullopt : std::optional<S>(found->second);
            EXPECT_EQ(meetingRecordingTransition(from, event), expected)
                << meetingRecordingStateName(from) << " " << static_cast<int>(event);
        }
        EXPECT_EQ(meetingRecordingTransition(from, E::reset), S::idle);
    }
}

TEST(ModelSetupStateTest, EqualityComparesPayloads) {
    EXPECT_EQ(ModelSetupState::downloading(0.5, "a"), ModelSetupState::downloading(0.5, "a"));
    EXPECT_NE(ModelSetupState::downloading(0.5, "a"), ModelSetupState::downloading(0.5, "b"));
    EXPECT_NE(ModelSetupState::failed("a"), ModelSetupState::failed("b"));
    EXPECT_EQ(ModelSetupState::idle(), ModelSetupState{});
}

TEST(LiveSummaryThrottleTest, ThreeTextsThirtyMillisecondsApart) {
    using namespace std::chrono;
    using Kind = LiveSummaryThrottle::Decision::Kind;
    LiveSummaryThrottle throttle;
    Clock::TimePoint now{seconds(100)};
    EXPECT_EQ(throttle.receive("p", "one", now).kind, Kind::flushNow);
    EXPECT_EQ(throttle.take(now), (LiveSummaryThrottle::Pending{"p", "one"}));
    now += milliseconds(30);
    const auto second = throttle.receive("p", "two", now);
    EXPECT_EQ(second.kind, Kind::scheduleFlush);
    EXPECT_EQ(second.delay, milliseconds(70));
    now += milliseconds(30);
    EXPECT_EQ(throttle.receive("p", "three", now).kind, Kind::alreadyScheduled);
    now += milliseconds(40);
    throttle.scheduledFlushFired();
    EXPECT_EQ(throttle.take(now), (LiveSummaryThrottle::Pending{"p", "three"}));
    EXPECT_FALSE(throttle.take(now).has_value());
    // A quiet period later the next text goes through at once.
    now += milliseconds(100);
    EXPECT_EQ(throttle.receive("q", "four", now).kind, Kind::flushNow);
}

} // namespace
} // namespace kelvor::app
