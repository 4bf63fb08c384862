// Runs under tests/meetings/wrapper.sh: a private PulseAudio daemon whose
// default source "microphone" hears the sink "room". Devices a test adds it
// removes again: the daemon serves the whole program.
#include "meetings/CaptureFixture.h"
#include "meetings/SoundServerKit.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHelpers.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// Two tones the microphones hear, one per device, so a recording tells which it took.
constexpr double builtInTone = 440.0;
constexpr double headsetTone = 660.0;

class MeetingMicrophoneIntegrationTest : public CaptureFixture {
protected:
    MeetingMicrophoneIntegrationTest() {
        writeTone(tone(builtInTone), builtInTone, 90);
        writeTone(tone(headsetTone), headsetTone, 90);
    }

    std::shared_ptr<MeetingCaptureSession> microphoneLane() {
        const auto recording = std::make_shared<MeetingCaptureSession>(
            service, pipelineID, MeetingCaptureConfig(MeetingCaptureSource::microphone, 500, std::nullopt, 0),
            MeetingCaptureSession::Environment{std::make_shared<PulseAudioDevices>(), nullptr, nullptr});
        recording->setOnLaneFailure([this](const std::string& error) {
            const std::lock_guard lock(mutex);
            reported.push_back(error);
        });
        return recording;
    }

    // Each registered chunk's loudness of one tone, in timeline order.
    std::vector<double> heard(double frequency) {
        std::vector<double> out;
        for (const auto& chunk : chunks()) {
            out.push_back(toneEnergy(toolkit::readMonoAudio(chunk.path, 16000), frequency));
        }
        return out;
    }

    // Waits until a chunk registered from now on carries the tone, and no longer the other one.
    bool nowHears(double frequency, double other) {
        const std::size_t from = chunks().size();
        return pollUntil([&] {
            const std::vector<double> wanted = heard(frequency);
            const std::vector<double> unwanted = heard(other);
            for (std::size_t i = from; i < wanted.size(); ++i) {
                if (wanted[i] > 0.02 && unwanted[i] < 0.001) {
                    return true;
                }
            }
            return false;
        });
    }

    // Chunks follow each other on the timeline without a gap.
    void expectOneTimeline() {
        const auto stored = chunks();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.front().startMS, 0);
        for (std::size_t i = 1; i < stored.size(); ++i) {
            EXPECT_EQ(stored[i].startMS, stored[i - 1].endMS) << i;
        }
    }

    std::vector<std::string> reports() {
        const std::lock_guard lock(mutex);
        return reported;
    }

    fs::path tone(double frequency) const {
        return files.path() / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    }
    ChildProcess play(double frequency, const std::string& device, const std::string& server = {}) {
        std::vector<std::string> argv{"/usr/bin/paplay", "--device=" + device};
        if (!server.empty()) {
            argv.push_back("--server=" + server);
        }
        argv.push_back(tone(frequency).string());
        return ChildProcess(argv);
    }

    std::mutex mutex;
    std::vector<std::string> reported; // guarded by mutex
};

TEST_F(MeetingMicrophoneIntegrationTest, TheLaneFollowsTheDefaultInputAsItChangesAndGoes) {
    // A headset plugged in beside the built-in microphone, each hearing its own tone.
    LoadedModule headsetSink("module-null-sink sink_name=headset rate=48000 channels=1");
    LoadedModule headsetMicrophone("module-remap-source source_name=headset_mic master=headset.monitor");
    const ChildProcess room = play(builtInTone, "room");
    const ChildProcess headset = play(headsetTone, "headset");
    const auto recording = microphoneLane();
    recording->start();
    ASSERT_TRUE(nowHears(builtInTone, headsetTone));
    // The headset becomes the default input: the lane takes it up.
    runOrFail("pactl set-default-source headset_mic");
    ASSERT_TRUE(nowHears(headsetTone, builtInTone));
    // It is unplugged: the server falls back to the built-in microphone, and so does the lane.
    headsetMicrophone.unload();
    ASSERT_TRUE(nowHears(builtInTone, headsetTone));
    recording->stop();
    runOrFail("pactl set-default-source microphone");
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(recording->recordErrors().empty());
    expectOneTimeline();
}

TEST_F(MeetingMicrophoneIntegrationTest, ARestartedServerIsTakenUpAndAnInputGoneForGoodEndsTheLane) {
    // Two servers of the test's own at one address list: when the first goes, the one
    // that answers next is the server back at once (its input hears another tone).
    const std::string config = "load-module module-null-sink sink_name=room rate=48000 channels=1\n"
                               "load-module module-remap-source source_name=microphone master=room.monitor\n"
                               "set-default-source microphone\n";
    PrivateSoundServer first(files.path() / "first", config);
    PrivateSoundServer second(files.path() / "second", config);
    ASSERT_TRUE(first.answers());
    ASSERT_TRUE(second.answers());
    const ScopedEnvironment pointed("PULSE_SERVER", first.socket() + " " + second.socket());
    ChildProcess before = play(builtInTone, "room", first.socket());
    const ChildProcess after = play(headsetTone, "room", second.socket());
    const auto recording = microphoneLane();
    recording->start();
    ASSERT_TRUE(nowHears(builtInTone, headsetTone));
    // The server restarts: the lane is back within a second, on the same timeline.
    before.end(SIGTERM);
    first.end(SIGKILL);
    ASSERT_TRUE(nowHears(headsetTone, builtInTone));
    EXPECT_TRUE(reports().empty());
    // The only input goes and none is left (the outputs' monitors are none): after a
    // second the lane ends with its error, keeping what it recorded.
    runOrFail("pactl -s " + second.socket() + " unload-module module-remap-source");
    ASSERT_TRUE(pollUntil([&] { return !reports().empty(); }));
    recording->stop();
    EXPECT_EQ(reports(), std::vector<std::string>{"microphone capture failed (status 5)"});
    EXPECT_EQ(recording->recordErrors(), reports());
    expectOneTimeline();
}

// A microphone stream's lane as it is handed over: how far its length falls
// short of the time since its first audio, at each buffer.
class LaneAgainstClock {
public:
    using Clock = std::chrono::steady_clock;

    void take(const AudioBuffer& buffer) {
        const std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        const auto frames = static_cast<std::int64_t>(buffer.frameLength());
        if (!origin_) {
            origin_ = now - std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(frames) / rate));
        }
        frames_ += frames;
        shortfalls_.emplace_back(now, std::chrono::duration<double>(now - *origin_).count() -
                                          static_cast<double>(frames_) / rate);
    }
    // Seconds of the lane's clock that passed from `from` to its last buffer.
    double clockSince(Clock::time_point from) {
        const std::lock_guard lock(mutex_);
        return shortfalls_.empty() ? 0.0
                                   : std::chrono::duration<double>(shortfalls_.back().first - from).count();
    }
    [[nodiscard]] double recorded() {
        const std::lock_guard lock(mutex_);
        return static_cast<double>(frames_) / rate;
    }
    // The least shortfall, in seconds, of the buffers handed over after `from`
    // (a buffer the machine's load held up only adds to it).
    double leastShortfallAfter(Clock::time_point from) {
        const std::lock_guard lock(mutex_);
        double least = std::numeric_limits<double>::infinity();
        for (const auto& [when, shortfall] : shortfalls_) {
            if (when > from) {
                least = std::min(least, shortfall);
            }
        }
        return least;
    }

    static constexpr int rate = 48000;

private:
    std::mutex mutex_;
    std::optional<Clock::time_point> origin_;
    std::int64_t frames_ = 0;
    std::vector<std::pair<Clock::time_point, double>> shortfalls_;
};

TEST_F(MeetingMicrophoneIntegrationTest, AnInputSuspendedAWhileResumesAfterSilenceOfThatTime) {
    // Its device stops delivering and does not make up for the time: by the
    // lane's clock the gap is silence, whatever its length (the input and the
    // server were there all along, so the lane does not end).
    for (const double seconds : {0.7, 1.2}) {
        SCOPED_TRACE(seconds);
        LaneAgainstClock lane;
        const auto stream = std::make_shared<PulseAudioDevices>()->startMicrophone(
            {LaneAgainstClock::rate, 1}, [&](const AudioBuffer& buffer) { lane.take(buffer); },
            [&](const AudioDeviceError& error) { ADD_FAILURE() << error.what(); });
        ASSERT_TRUE(pollUntil([&] { return lane.recorded() >= 0.5; }));
        runOrFail("pactl suspend-source microphone 1");
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); // the outage itself
        runOrFail("pactl suspend-source microphone 0");
        const auto resumed = LaneAgainstClock::Clock::now();
        ASSERT_TRUE(pollUntil([&] { return lane.clockSince(resumed) >= 1.0; }));
        stream->stop();
        EXPECT_LT(std::abs(lane.leastShortfallAfter(resumed)), seconds / 2);
    }
}

} // namespace
} // namespace kelvor::testing
