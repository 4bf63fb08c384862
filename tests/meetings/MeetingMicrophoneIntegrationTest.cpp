// Runs under tests/meetings/wrapper.sh: a private PulseAudio daemon whose
// default source "microphone" hears the sink "room". Devices a test adds it
// removes again: the daemon serves the whole program.
#include "meetings/CaptureFixture.h"
#include "meetings/SoundServerKit.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHelpers.h"

#include <csignal>
#include <gtest/gtest.h>
#include <mutex>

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

} // namespace
} // namespace kelvor::testing
