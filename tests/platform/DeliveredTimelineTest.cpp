#include "platform/audio/DeliveredTimeline.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using namespace std::chrono_literals;

constexpr int rate = 48000;
constexpr std::int64_t read = 1024; // frames a device delivers at a time

// A device delivering into a timeline at times the test sets (the lane's clock).
struct Lane {
    DeliveredTimeline timeline{rate};
    DeliveredTimeline::TimePoint now{std::chrono::seconds(1000)};
    std::int64_t audio = 0;   // frames the devices delivered
    std::int64_t silence = 0; // frames the timeline added

    // `seconds` of audio at the device's pace: a read each time one has been captured.
    void deliver(double seconds, bool takenUp = false) {
        for (std::int64_t done = 0; done < static_cast<std::int64_t>(seconds * rate); done += read) {
            now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(read) / rate));
            arrive(read, takenUp && done == 0);
        }
    }
    void arrive(std::int64_t frames, bool takenUp) {
        silence += timeline.place(now, frames, takenUp);
        audio += frames;
        EXPECT_EQ(timeline.frames(), audio + silence);
    }
    void wait(std::chrono::steady_clock::duration span) { now += span; }
};

TEST(DeliveredTimelineTest, TheTimeASourceWasAwayIsSilenceOfItsLengthByTheLanesClock) {
    for (const auto away : {300ms, 700ms, 1200ms}) {
        SCOPED_TRACE(away.count());
        Lane lane;
        const auto origin = lane.now; // the first read holds the audio captured since
        lane.deliver(2.0);
        // Gone (unplugged, a server restarting, a device suspended), then taken up again.
        lane.wait(away);
        lane.deliver(2.0, true);
        const auto elapsed =
            static_cast<std::int64_t>(std::chrono::duration<double>(lane.now - origin).count() * rate);
        EXPECT_NEAR(static_cast<double>(lane.timeline.frames()), static_cast<double>(elapsed), 1.0);
        EXPECT_NEAR(static_cast<double>(lane.silence), std::chrono::duration<double>(away).count() * rate,
                    1.0);
    }
}

TEST(DeliveredTimelineTest, AudioThatComesLateAddsNoSilence) {
    Lane lane;
    lane.deliver(1.0);
    // Held up on the way half a second, then delivered all at once: nothing was lost.
    lane.wait(500ms);
    lane.arrive(24000, false);
    lane.deliver(1.0);
    EXPECT_EQ(lane.silence, 0);
}

TEST(DeliveredTimelineTest, ASourceTakenUpAheadOfTheClockAddsNoSilenceAndTheFirstAudioAddsNone) {
    Lane lane;
    lane.arrive(read, true); // the first audio begins the timeline, whatever it is
    EXPECT_EQ(lane.silence, 0);
    // A device whose clock ran fast delivered a second more than the lane's
    // clock counts; taken up anew at once, it is not pulled back.
    lane.arrive(rate, false);
    lane.arrive(read, true);
    EXPECT_EQ(lane.silence, 0);
    EXPECT_EQ(lane.timeline.frames(), 2 * read + rate);
}

} // namespace
} // namespace kelvor::testing
