#include "meetings/CaptureFixture.h"
#include "meetings/capture/MeetingChunkRecorder.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"
#include "support/LogCapture.h"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;
using Source = MeetingCaptureSource;

class MeetingCaptureSessionTest : public CaptureFixture {};

TEST_F(MeetingCaptureSessionTest, ConfigurationIsCheckedAtStart) {
    struct Case {
        std::int64_t chunkMS;
        std::optional<std::int64_t> totalMS;
        std::optional<MeetingCaptureError> error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, MeetingCaptureError::invalidChunkDuration(0),
         "chunk duration must be positive; got 0"},
        {-5, std::nullopt, MeetingCaptureError::invalidChunkDuration(-5),
         "chunk duration must be positive; got -5"},
        {1000, 0, MeetingCaptureError::invalidTotalDuration(0), "total duration must be positive; got 0"},
        {1000, -1, MeetingCaptureError::invalidTotalDuration(-1), "total duration must be positive; got -1"},
        {1000, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto recording = session(MeetingCaptureConfig(Source::microphone, c.chunkMS, c.totalMS, 0));
        if (c.error) {
            const MeetingCaptureError error = captureErrorOf([&] { recording->start(); });
            EXPECT_EQ(error, *c.error) << c.chunkMS;
            EXPECT_EQ(std::string(error.what()), c.text);
            EXPECT_FALSE(recording->isRunning());
            EXPECT_EQ(devices->microphoneStarts(), 0);
        } else {
            recording->start();
            EXPECT_TRUE(recording->isRunning());
            recording->stop();
        }
    }
    EXPECT_EQ(MeetingCaptureConfig(Source::both, 30000, std::nullopt, -250).startOffsetMS, 0);
}

TEST_F(MeetingCaptureSessionTest, StartingTwiceKeepsTheFirstRecordingAndStoppingTwiceFails) {
    const auto recording = session(MeetingCaptureConfig(Source::both, 30000, std::nullopt, 0));
    recording->start();
    EXPECT_EQ(captureErrorOf([&] { recording->start(); }), MeetingCaptureError::alreadyRunning());
    EXPECT_TRUE(recording->isRunning());
    EXPECT_TRUE(devices->microphoneRunning());
    EXPECT_TRUE(devices->systemAudioRunning());
    EXPECT_EQ(devices->microphoneStarts(), 1);
    recording->stop();
    EXPECT_FALSE(devices->microphoneRunning());
    EXPECT_FALSE(devices->systemAudioRunning());
    const MeetingCaptureError second = captureErrorOf([&] { recording->stop(); });
    EXPECT_EQ(second, MeetingCaptureError::notRunning());
    EXPECT_EQ(std::string(second.what()), "meeting capture is not running");
}

TEST_F(MeetingCaptureSessionTest, EachSourceRecordsItsLanes) {
    struct Case {
        Source source;
        int microphoneStarts;
        int systemStarts;
        std::vector<std::pair<std::string, int>> laneRates; // stored lane, WAV rate
    };
    devices->setMicrophoneFormat({44100, 2});
    devices->setSystemAudioFormat({32000, 2});
    const std::vector<Case> cases = {
        // Without the canceller the microphone keeps its own format.
        {Source::microphone, 1, 0, {{"me", 44100}}},
        {Source::systemAudio, 0, 1, {{"them", 32000}}},
        // With it, the microphone lane is written in the canceller's format.
        {Source::both, 1, 1, {{"me", 48000}, {"them", 32000}}},
    };
    for (const Case& c : cases) {
        db->execute("DELETE FROM meeting_audio_chunks");
        const int micBefore = devices->microphoneStarts();
        const int systemBefore = devices->systemAudioStarts();
        const auto recording = session(MeetingCaptureConfig(c.source, 100, std::nullopt, 0));
        recording->start();
        devices->feedMicrophone(44100 / 2);
        devices->feedSystemAudio(32000 / 2);
        recording->stop();
        EXPECT_EQ(devices->microphoneStarts() - micBefore, c.microphoneStarts);
        EXPECT_EQ(devices->systemAudioStarts() - systemBefore, c.systemStarts);
        std::map<std::string, int> rates;
        for (const auto& chunk : chunks()) {
            std::ifstream file(chunk.path, std::ios::binary);
            std::array<unsigned char, 28> header{};
            file.read(reinterpret_cast<char*>(header.data()), header.size());
            rates[chunk.lane] = header[24] | header[25] << 8 | header[26] << 16 | header[27] << 24;
        }
        EXPECT_EQ(rates, (std::map<std::string, int>(c.laneRates.begin(), c.laneRates.end())));
    }
}

TEST_F(MeetingCaptureSessionTest, TheSystemLaneStartsWhereTheMicrophoneLaneIs) {
    // 250 ms of microphone audio before the system lane starts.
    devices->onMicrophoneStarted([this] { devices->feedMicrophone(12000); });
    const auto recording = session(MeetingCaptureConfig(Source::both, 1000, std::nullopt, 60000));
    recording->start();
    devices->feedMicrophone(48000);
    devices->feedSystemAudio(48000);
    recording->stop();
    const auto stored = chunks();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front().lane, "me");
    EXPECT_EQ(stored.front().startMS, 60000);
    EXPECT_TRUE(stored.front().path.ends_with("chunk-microphone-00000.wav"));
    const auto them =
        std::find_if(stored.begin(), stored.end(), [](const auto& c) { return c.lane == "them"; });
    ASSERT_NE(them, stored.end());
    EXPECT_EQ(them->startMS, 60250);
    EXPECT_TRUE(them->path.ends_with("chunk-system_audio-00000.wav"));
}

TEST_F(MeetingCaptureSessionTest, SystemAudioAloneStartsAtTheOffset) {
    const auto recording = session(MeetingCaptureConfig(Source::systemAudio, 1000, std::nullopt, 60000));
    recording->start();
    devices->feedSystemAudio(24000);
    recording->stop();
    const auto stored = chunks();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].lane, "them");
    EXPECT_EQ(stored[0].startMS, 60000);
    EXPECT_EQ(stored[0].endMS, 60500);
}

TEST_F(MeetingCaptureSessionTest, ATapFailureUndoesTheMicrophoneLaneAndKeepsItsChunks) {
    devices->failSystemAudioStart(AudioDeviceError(AudioDeviceError::Case::failed, 6, "refused"));
    devices->onMicrophoneStarted([this] { devices->feedMicrophone(48000); });
    const auto recording = session(MeetingCaptureConfig(Source::both, 100, std::nullopt, 0));
    const MeetingCaptureError error = captureErrorOf([&] { recording->start(); });
    EXPECT_EQ(error, MeetingCaptureError::systemAudioTapFailed(6));
    EXPECT_EQ(std::string(error.what()), "system audio capture failed (status 6)");
    EXPECT_FALSE(recording->isRunning());
    EXPECT_FALSE(devices->microphoneRunning());
    const auto stored = chunks();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(recording->recordedChunkCount(), static_cast<std::int64_t>(stored.size()));
    for (const auto& chunk : stored) {
        EXPECT_EQ(chunk.lane, "me");
    }
    // The folder has left the live set: a sweep that keeps no folder by name now takes it.
    const auto folder = recording->chunksDirectory();
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(fs::is_directory(*folder));
    artifacts->purgeOrphanedCaptureDirectories({});
    EXPECT_FALSE(fs::exists(*folder));
}

TEST_F(MeetingCaptureSessionTest, MicrophoneRefusalsBecomeTheirErrors) {
    struct Case {
        std::function<void()> arrange;
        MeetingCaptureError expected;
    };
    const std::vector<Case> cases = {
        {[this] {
             devices->failMicrophoneFormat(AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "x"));
         },
         MeetingCaptureError::microphonePermissionDenied()},
        {[this] {
             devices->failMicrophoneFormat(AudioDeviceError(AudioDeviceError::Case::noDevice, 5, "x"));
         },
         MeetingCaptureError::microphoneFormatUnavailable()},
        {[this] {
             devices->setMicrophoneFormat({0, 1});
         },
         MeetingCaptureError::microphoneFormatUnavailable()},
        {[this] {
             devices->failMicrophoneStart(AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "x"));
         },
         MeetingCaptureError::microphonePermissionDenied()},
    };
    for (const Case& c : cases) {
        devices = std::make_shared<FakeAudioDevices>();
        c.arrange();
        const auto recording = session(MeetingCaptureConfig(Source::both, 1000, std::nullopt, 0));
        EXPECT_EQ(captureErrorOf([&] { recording->start(); }), c.expected);
        EXPECT_FALSE(devices->systemAudioRunning());
        EXPECT_EQ(devices->systemAudioStarts(), 0);
    }
    EXPECT_EQ(std::string(MeetingCaptureError::microphonePermissionDenied().what()),
              "microphone access denied \u2014 enable Kelvor in the desktop's sound settings, then start the "
              "meeting "
              "again");
}

TEST_F(MeetingCaptureSessionTest, CaptureFoldersArePrivateAndLiveWhileRecording) {
    const auto recording = session(MeetingCaptureConfig(Source::microphone, 100, std::nullopt, 0));
    recording->start();
    const fs::path folder = *recording->chunksDirectory();
    EXPECT_EQ(folder.parent_path(), files.path() / "capture");
    EXPECT_TRUE(folder.filename().string().starts_with("kelvor-meeting-capture-"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The launch sweep spares a running recording's folder.
    artifacts->purgeOrphanedMeetingCaptureArtifacts({}, {});
    EXPECT_TRUE(fs::exists(folder));
    devices->feedMicrophone(9600);
    recording->stop();
    const auto stored = chunks();
    ASSERT_FALSE(stored.empty());
    for (const auto& chunk : stored) {
        ASSERT_EQ(::stat(chunk.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << chunk.path;
    }
}

TEST_F(MeetingCaptureSessionTest, TheTotalDurationStopsTheRecording) {
    const auto clock = std::make_shared<ManualClock>();
    const auto timers = std::make_shared<TimerQueue>(clock);
    const auto recording = session(MeetingCaptureConfig(Source::microphone, 1000, 1000, 0), timers);
    recording->start();
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(timers->runDue(), 0u);
    EXPECT_TRUE(recording->isRunning());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(timers->runDue(), 1u);
    EXPECT_FALSE(recording->isRunning());
    EXPECT_FALSE(devices->microphoneRunning());

    // Stopped by hand first: the timer is gone.
    const auto early = session(MeetingCaptureConfig(Source::microphone, 1000, 1000, 0), timers);
    early->start();
    early->stop();
    EXPECT_EQ(timers->pendingCount(), 0u);
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(timers->runDue(), 0u);
}

TEST(MeetingCaptureChunkTest, LanesAreNormalised) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" Microphone\n", "me"},
        {"SYSTEM_AUDIO", "them"},
        {"mic", "me"},
        {"Me", "me"},
        {"system", "them"},
        {"them", "them"},
        {"speaker", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [lane, expected] : cases) {
        if (expected) {
            EXPECT_EQ(MeetingCaptureChunk::normalizedLane(lane), *expected) << lane;
        } else {
            try {
                (void)MeetingCaptureChunk::normalizedLane(lane);
                ADD_FAILURE() << lane;
            } catch (const MeetingCaptureError& error) {
                EXPECT_EQ(error, MeetingCaptureError::invalidLane(lane));
                EXPECT_EQ(std::string(error.what()), "invalid meeting audio lane: " + lane);
            }
        }
    }
}

TEST(MeetingCaptureChunkTest, ChunksAreValidatedInOrder) {
    struct Case {
        MeetingCaptureChunk chunk;
        std::optional<MeetingCaptureChunk> valid;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"microphone", 5, 5, "/a.wav"},
         std::nullopt,
         "meeting chunk times must satisfy 0 <= start_ms < end_ms; got 5..<5"},
        {{"microphone", 5, 3, "/a.wav"},
         std::nullopt,
         "meeting chunk times must satisfy 0 <= start_ms < end_ms; got 5..<3"},
        {{"microphone", -1, 3, "/a.wav"},
         std::nullopt,
         "meeting chunk times must satisfy 0 <= start_ms < end_ms; got -1..<3"},
        {{"speaker", 5, 3, "   "}, std::nullopt, "invalid meeting audio lane: speaker"},
        {{"system_audio", 0, 3, "   "}, std::nullopt, "meeting chunk requires a non-empty path"},
        {{"system_audio", 0, 3, "/x/chunk.wav\n"}, MeetingCaptureChunk{"them", 0, 3, "/x/chunk.wav"}, ""},
    };
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_EQ(c.chunk.validated(), *c.valid);
            continue;
        }
        try {
            (void)c.chunk.validated();
            ADD_FAILURE() << c.error;
        } catch (const MeetingCaptureError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    const nlohmann::json json = MeetingCaptureChunk{"microphone", 1, 2, "/p.wav"};
    EXPECT_EQ(json,
              (nlohmann::json{{"lane", "microphone"}, {"start_ms", 1}, {"end_ms", 2}, {"path", "/p.wav"}}));
    EXPECT_EQ(json.get<MeetingCaptureChunk>(), (MeetingCaptureChunk{"microphone", 1, 2, "/p.wav"}));
}

TEST_F(MeetingCaptureSessionTest, TheRecorderKeepsTheLastFiftyErrors) {
    const LogCapture logs;
    MeetingChunkRecorder recorder(service, pipelineID);
    for (int i = 0; i < 60; ++i) {
        recorder.record(MeetingCaptureChunk{"lane-" + std::to_string(i), 0, 1000, "/x.wav"});
        recorder.waitForPending(); // one at a time, so "last" is well defined
    }
    recorder.record(MeetingCaptureChunk{"microphone", 0, 1000, (files.path() / "ok.wav").string()});
    recorder.waitForPending();
    const auto errors = recorder.recordErrors();
    ASSERT_EQ(errors.size(), 50u);
    std::vector<std::string> expected;
    for (int i = 10; i < 60; ++i) {
        expected.push_back("invalid meeting audio lane: lane-" + std::to_string(i));
    }
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(recorder.recorded(), 1);
    EXPECT_EQ(logs.messages("meetings.capture", spdlog::level::err).size(), 60u);

    // A pipeline that no longer records refuses its chunks.
    MeetingChunkRecorder stale(service, "no-such-pipeline");
    stale.record(MeetingCaptureChunk{"microphone", 0, 1000, "/x.wav"});
    stale.waitForPending();
    EXPECT_EQ(stale.recordErrors(), std::vector<std::string>{"meeting pipeline not found: no-such-pipeline"});
}

TEST_F(MeetingCaptureSessionTest, EachBufferIsWrittenBeforeTheDeviceHandsOverTheNext) {
    // Nothing waits between the device and the disk: a stalled writer holds the device's
    // thread (and the audio in the sound server's own buffer), not a queue growing here.
    struct Case {
        Source source;
        std::string file;
        AudioFormat format;
    };
    devices->setSystemAudioFormat({48000, 2});
    const std::vector<Case> cases{{Source::microphone, "chunk-microphone-00000.wav", {48000, 1}},
                                  {Source::systemAudio, "chunk-system_audio-00000.wav", {48000, 2}}};
    for (const Case& c : cases) {
        const auto recording = session(MeetingCaptureConfig(c.source, 30000, std::nullopt, 0));
        recording->start();
        const fs::path file = *recording->chunksDirectory() / c.file;
        for (std::uintmax_t buffers = 1; buffers <= 12; ++buffers) {
            const AudioBuffer buffer{c.format, std::vector<float>(1024 * c.format.channelCount, 0.25f)};
            ASSERT_TRUE(c.source == Source::microphone ? devices->feedMicrophone(buffer)
                                                       : devices->feedSystemAudio(buffer));
            EXPECT_EQ(fs::file_size(file), 44 + buffers * 1024 * 2 * c.format.channelCount) << c.file;
        }
        recording->stop();
    }
}

TEST_F(MeetingCaptureSessionTest, ALostLaneKeepsItsLastChunkAndTheOtherRecordsOn) {
    struct Case {
        std::string lost;  // stored lane that the sound system ends
        std::string other; // the lane that goes on
        std::function<bool(const AudioDeviceError&)> end;
        AudioDeviceError error;
        std::string reported;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"them", "me", [&](const AudioDeviceError& e) { return devices->endSystemAudio(e); },
         AudioDeviceError(AudioDeviceError::Case::failed, 6, "server gone"),
         "system audio capture failed (status 6)", "meeting system audio lane ended"},
        {"me", "them", [&](const AudioDeviceError& e) { return devices->endMicrophone(e); },
         AudioDeviceError(AudioDeviceError::Case::noDevice, 5, "no input left"),
         "microphone capture failed (status 5)", "meeting microphone lane ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lost);
        db->execute("DELETE FROM meeting_audio_chunks");
        const LogCapture logs;
        std::vector<std::string> reported;
        const auto both = session(MeetingCaptureConfig(Source::both, 1000, std::nullopt, 0));
        both->setOnLaneFailure([&](const std::string& error) { reported.push_back(error); });
        both->start();
        devices->feedMicrophone(24000);
        devices->feedSystemAudio(24000);
        ASSERT_TRUE(c.end(c.error));
        EXPECT_FALSE(c.lost == "me" ? devices->feedMicrophone(1024) : devices->feedSystemAudio(1024));
        if (c.other == "me") {
            devices->feedMicrophone(72000);
        } else {
            devices->feedSystemAudio(72000);
        }
        both->stop();
        EXPECT_EQ(reported, std::vector<std::string>{c.reported});
        EXPECT_EQ(both->recordErrors(), reported);
        std::map<std::string, std::int64_t> recorded; // lane → where its audio ends
        for (const auto& chunk : chunks()) {
            recorded[chunk.lane] = std::max(recorded[chunk.lane], chunk.endMS);
        }
        EXPECT_GT(recorded[c.lost], 0);     // what it had, closed when it ended
        EXPECT_LE(recorded[c.lost], 500);   // and nothing after
        EXPECT_GE(recorded[c.other], 1500); // the other went on
        EXPECT_EQ(logs.messages("meetings.capture", spdlog::level::err), std::vector<std::string>{c.logged});
    }
}

TEST_F(MeetingCaptureSessionTest, WithEveryLaneLostNothingIsCapturedAndWhatWasRecordedIsKept) {
    const AudioDeviceError serverGone(AudioDeviceError::Case::failed, 6, "server gone");
    std::vector<std::string> reported;
    const auto both = session(MeetingCaptureConfig(Source::both, 1000, std::nullopt, 0));
    both->setOnLaneFailure([&](const std::string& error) { reported.push_back(error); });
    EXPECT_FALSE(both->isCapturing());
    both->start();
    EXPECT_TRUE(both->isCapturing());
    devices->feedMicrophone(24000);
    devices->feedSystemAudio(24000);
    ASSERT_TRUE(devices->endSystemAudio(serverGone));
    EXPECT_TRUE(both->isCapturing()); // the microphone records on
    ASSERT_TRUE(devices->endMicrophone(serverGone));
    EXPECT_FALSE(both->isCapturing());
    EXPECT_TRUE(both->isRunning()); // until its owner stops it
    both->stop();
    EXPECT_EQ(reported, (std::vector<std::string>{"system audio capture failed (status 6)",
                                                  "microphone capture failed (status 6)"}));
    EXPECT_EQ(both->recordErrors(), reported);
    std::set<std::string> lanes;
    for (const auto& chunk : chunks()) {
        lanes.insert(chunk.lane);
    }
    EXPECT_EQ(lanes, (std::set<std::string>{"me", "them"}));
}

} // namespace
} // namespace kelvor::testing
