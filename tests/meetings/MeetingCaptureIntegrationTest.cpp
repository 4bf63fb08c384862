// Runs under tests/meetings/wrapper.sh: a private PulseAudio daemon whose
// default sink is "speakers" and whose default source hears the sink "room".
#include "meetings/CaptureFixture.h"
#include "meetings/calls/CallDetector.h"
#include "meetings/capture/EchoCancellerShim.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "support/ChildProcess.h"
#include "support/TestHelpers.h"
#include "toolkit/audio/AudioFile.h"

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// About 12 s of the other side's speech, played during recordings.
const char* const themText =
    "Thanks everyone for joining. Today we will go through the quarterly numbers, the hiring plan for the "
    "platform team, and the open questions about the launch date.";
// About 25 s, for the offline measure.
const char* const farText =
    "Thanks everyone for joining. Today we will go through the quarterly numbers, the hiring plan for the "
    "platform team, and the open questions about the launch date. Sales grew in every region except the "
    "north, "
    "where two large customers delayed their renewals until the next quarter. For hiring, we plan to add "
    "three "
    "engineers and one designer before the summer, and the interviews start next week. The launch date "
    "depends on "
    "the security review, which should finish by the end of the month if nothing unexpected comes up.";
const char* const nearText = "Sounds good to me. I can take the hiring plan and send a summary on Friday.";

void speak(const fs::path& path, const std::string& text) {
    runOrFail("espeak-ng -v en -s 160 -w '" + path.string() + "' '" + text + "'");
}

double energy(std::span<const float> samples) {
    double sum = 0;
    for (const float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return sum;
}

double decibels(double ratio) {
    return 10.0 * std::log10(ratio);
}

class MeetingCaptureIntegrationTest : public CaptureFixture {
protected:
    MeetingCaptureIntegrationTest() {
        speak(files.path() / "far.wav", farText);
        speak(files.path() / "them.wav", themText);
        speak(files.path() / "near.wav", nearText);
    }

    std::shared_ptr<MeetingCaptureSession> pulseSession(MeetingCaptureSource source, std::int64_t chunkMS) {
        return std::make_shared<MeetingCaptureSession>(
            service, pipelineID, MeetingCaptureConfig(source, chunkMS, std::nullopt, 0),
            MeetingCaptureSession::Environment{std::make_shared<PulseAudioDevices>(), nullptr, nullptr});
    }

    // The stored "me" lane of the pipeline, read back in order, at 16 kHz.
    std::vector<float> microphoneLane() {
        std::vector<float> out;
        for (const auto& chunk : chunks()) {
            if (chunk.lane == "me") {
                const auto samples = toolkit::readMonoAudio(chunk.path, 16000);
                out.insert(out.end(), samples.begin(), samples.end());
            }
        }
        return out;
    }

    fs::path far() const { return files.path() / "far.wav"; }
    fs::path them() const { return files.path() / "them.wav"; }
    fs::path near() const { return files.path() / "near.wav"; }
};

TEST_F(MeetingCaptureIntegrationTest, BothLanesAreRegisteredAsConsecutiveChunks) {
    const auto recording = pulseSession(MeetingCaptureSource::both, 2000);
    recording->start();
    runOrFail("paplay -d speakers '" + them().string() + "' & paplay -d room '" + near().string() +
              "' & wait");
    recording->stop();
    const std::vector<std::string> errors = recording->recordErrors();
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::map<std::string, std::vector<MeetingAudioChunk>> lanes;
    for (const auto& chunk : chunks()) {
        lanes[chunk.lane].push_back(chunk);
    }
    ASSERT_EQ(lanes.size(), 2u);
    for (const auto& [lane, stored] : lanes) {
        ASSERT_GE(stored.size(), 3u) << lane;
        EXPECT_EQ(stored.front().startMS, lane == "me" ? 0 : stored.front().startMS);
        for (std::size_t i = 1; i < stored.size(); ++i) {
            EXPECT_EQ(stored[i].startMS, stored[i - 1].endMS) << lane << " " << i;
        }
        for (std::size_t i = 0; i + 1 < stored.size(); ++i) {
            EXPECT_GE(stored[i].endMS - stored[i].startMS, 2000) << lane;
            // A chunk closes with the buffer that fills it, and a busy machine reads the
            // sound server's backlog as one buffer: over by less than a chunk, never two in one.
            EXPECT_LT(stored[i].endMS - stored[i].startMS, 4000) << lane;
        }
        EXPECT_EQ(stored.front().status, "pending");
    }
    // Both lanes heard their speech.
    for (const auto& [lane, stored] : lanes) {
        double total = 0;
        for (const auto& chunk : stored) {
            total += energy(toolkit::readMonoAudio(chunk.path, 16000));
        }
        EXPECT_GT(total, 1.0) << lane;
    }
    EXPECT_EQ(recording->recordedChunkCount(), static_cast<std::int64_t>(chunks().size()));
}

TEST_F(MeetingCaptureIntegrationTest, TheCancellerQuietsTheFarEndInTheMicrophone) {
    // The far end plays on the speakers and reaches the microphone in the same stream ("call"
    // feeds both sinks), so the echo's delay does not depend on when two players start. The
    // room hears it 13 dB down (60 % on the server's cubic scale), as a microphone hears speakers.
    runOrFail("pactl set-sink-volume room 60%");
    const std::string play = "paplay -d call '" + them().string() + "'";
    const auto withCanceller = pulseSession(MeetingCaptureSource::both, 30000);
    withCanceller->start();
    runOrFail(play);
    withCanceller->stop();
    const std::vector<float> cleaned = microphoneLane();
    db->execute("DELETE FROM meeting_audio_chunks");

    const auto plain = pulseSession(MeetingCaptureSource::microphone, 30000);
    plain->start();
    runOrFail(play);
    plain->stop();
    const std::vector<float> raw = microphoneLane();

    // Second by second once the canceller has settled, from the third second to the end of
    // the speech, in the seconds that carry the far end. A loaded machine may stall a lane for a moment, and
    // the canceller takes a second or two to find the echo again: the median second tells how it cancels.
    const std::size_t second = 16000;
    const std::size_t to = std::min(cleaned.size(), raw.size());
    ASSERT_GT(to, 8 * second);
    std::vector<double> reductions;
    double rawEnergy = 0;
    double cleanedEnergy = 0;
    for (std::size_t from = 3 * second; from + second <= to; from += second) {
        const double rawSecond = energy(std::span(raw).subspan(from, second));
        const double cleanedSecond = energy(std::span(cleaned).subspan(from, second));
        if (rawSecond < 0.5) {
            continue; // a pause: no echo to remove
        }
        reductions.push_back(decibels(rawSecond / std::max(cleanedSecond, 1e-12)));
        rawEnergy += rawSecond;
        cleanedEnergy += cleanedSecond;
    }
    ASSERT_GE(reductions.size(), 4u); // the echo is there to remove
    std::nth_element(reductions.begin(), reductions.begin() + reductions.size() / 2, reductions.end());
    const double median = reductions[reductions.size() / 2];
    const double overall = decibels(rawEnergy / std::max(cleanedEnergy, 1e-12));
    std::cout << "far-end-only microphone lane with the canceller: " << median
              << " dB quieter in the median second, " << overall << " dB over all seconds\n";
    RecordProperty("echo_reduction_db", std::to_string(median));
    EXPECT_GE(median, 15.0);
    runOrFail("pactl set-sink-volume room 100%");
}

TEST_F(MeetingCaptureIntegrationTest, SpeechWithATwoTapEchoLosesTwentyFiveDecibels) {
    // Offline through the flat interface, in real-time order: the far end, then the microphone frame.
    const std::vector<float> farEnd = toolkit::readMonoAudio(far(), 48000);
    const std::size_t frame = 480;
    const std::size_t tap1 = 48 * 48;
    const std::size_t tap2 = 53 * 48;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    std::vector<float> mic(farEnd.size());
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] = (i >= tap1 ? 0.5f * farEnd[i - tap1] : 0.0f) + (i >= tap2 ? 0.2f * farEnd[i - tap2] : 0.0f) +
                 noise(random);
    }
    ShimHandle* handle = shim_create(48000);
    ASSERT_NE(handle, nullptr);
    std::vector<float> out(mic);
    const std::size_t frames = mic.size() / frame;
    for (std::size_t f = 0; f < frames; ++f) {
        shim_analyze_render(handle, farEnd.data() + f * frame);
        shim_process_capture(handle, out.data() + f * frame, 0);
    }
    shim_destroy(handle);
    const std::size_t end = frames * frame;
    ASSERT_GT(end, 20u * 48000u);
    const std::size_t start = end - 10 * 48000;
    const double reduction = decibels(energy(std::span(mic).subspan(start, end - start)) /
                                      std::max(energy(std::span(out).subspan(start, end - start)), 1e-12));
    std::cout << "two-tap echo, last 10 s: " << reduction << " dB\n";
    EXPECT_GE(reduction, 25.0);
}

TEST_F(MeetingCaptureIntegrationTest, ACallAppUsingTheMicrophoneIsReportedThenGone) {
    const fs::path zoom = files.path() / "zoom";
    fs::copy_file("/usr/bin/parecord", zoom);
    fs::permissions(zoom, fs::perms::owner_all);
    auto timers = std::make_shared<TimerQueue>();
    timers->start();
    const auto detector = std::make_shared<CallDetector>(std::make_shared<PulseAudioDevices>(), timers,
                                                         std::chrono::milliseconds(200));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<DetectedCall>> reports;
    detector->setOnChange([&](const std::optional<DetectedCall>& call) {
        const std::lock_guard lock(mutex);
        reports.push_back(call);
        changed.notify_all();
    });
    detector->start();
    const auto awaitReports = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= count; });
    };
    {
        // The tool picks its mode by its name; "zoom" must be told to record.
        ChildProcess call(
            {zoom.string(), "--record", "--device=microphone", (files.path() / "call.wav").string()});
        ASSERT_GT(call.pid(), 0);
        ASSERT_TRUE(awaitReports(1));
        call.end(SIGTERM);
        ASSERT_TRUE(awaitReports(2));
    }
    detector->stop();
    timers->stop();
    EXPECT_EQ(reports,
              (std::vector<std::optional<DetectedCall>>{DetectedCall{"us.zoom.xos", "Zoom"}, std::nullopt}));
}

} // namespace
} // namespace kelvor::testing
