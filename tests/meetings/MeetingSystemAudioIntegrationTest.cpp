// Runs under tests/meetings/wrapper.sh: a private PulseAudio daemon whose
// default sink is "speakers" and whose default source hears the sink "room".
// Devices a test adds it removes again: the daemon serves the whole program.
#include "inference/ChatTimestamp.h"
#include "meetings/CaptureFixture.h"
#include "meetings/MeetingProcessingFixture.h"
#include "meetings/SoundServerKit.h"
#include "meetings/transcription/MeetingTranscriptionWorker.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHelpers.h"
#include "toolkit/audio/AudioFile.h"

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sys/stat.h>
#include <thread>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A null sink loaded for one test and unloaded with it (unless the test unloads it first).
class NullSink : public LoadedModule {
public:
    explicit NullSink(const std::string& name)
        : LoadedModule("module-null-sink sink_name=" + name + " rate=48000 channels=2") {}
};

class MeetingSystemAudioIntegrationTest : public CaptureFixture {
protected:
    MeetingSystemAudioIntegrationTest() { writeTone(tonePath(), 440.0, 12); }

    std::shared_ptr<MeetingCaptureSession> systemLane(std::int64_t chunkMS) {
        return std::make_shared<MeetingCaptureSession>(
            service, pipelineID,
            MeetingCaptureConfig(MeetingCaptureSource::systemAudio, chunkMS, std::nullopt, 0),
            MeetingCaptureSession::Environment{std::make_shared<PulseAudioDevices>(), nullptr, nullptr});
    }

    // The tone's energy in each registered "them" chunk, in timeline order.
    std::vector<double> toneByChunk() {
        std::vector<double> out;
        for (const auto& chunk : chunks()) {
            if (chunk.lane == "them") {
                out.push_back(toneEnergy(toolkit::readMonoAudio(chunk.path, 16000)));
            }
        }
        return out;
    }

    // Whether a registered chunk carries the tone.
    bool toneHeard() {
        const std::vector<double> energies = toneByChunk();
        return std::ranges::any_of(energies, [](double energy) { return energy > 0.01; });
    }

    fs::path tonePath() const { return files.path() / "tone.wav"; }
    ChildProcess play(const std::string& device = {}) {
        std::vector<std::string> argv{"/usr/bin/paplay"};
        if (!device.empty()) {
            argv.push_back("--device=" + device);
        }
        argv.push_back(tonePath().string());
        return ChildProcess(argv);
    }
};

TEST_F(MeetingSystemAudioIntegrationTest, AToneOnASecondDeviceIsRecorded) {
    // A headset that is not the default output: what a call app plays there is the other side.
    const NullSink headset("headset");
    const auto recording = systemLane(1000);
    recording->start();
    {
        const ChildProcess player = play("headset");
        ASSERT_GT(player.pid(), 0);
        EXPECT_TRUE(pollUntil([&] { return toneHeard(); }));
    }
    recording->stop();
    EXPECT_TRUE(recording->recordErrors().empty());
}

TEST_F(MeetingSystemAudioIntegrationTest, TheLaneFollowsTheStreamAcrossDeviceChangesAndLosses) {
    NullSink headset("headset");
    const auto recording = systemLane(500);
    recording->start();
    const auto chunksAtLeast = [&](std::int64_t count) {
        return pollUntil([&] { return recording->recordedChunkCount() >= count; });
    };
    // Every device is followed from the start; a null sink takes up to two seconds to
    // deliver to a new recording (it renders in blocks that long while nothing asks for less).
    ASSERT_TRUE(chunksAtLeast(5));
    std::size_t first = 0; // the first chunk of the change
    {
        // The call plays on the default output, which then becomes the headset (its stream
        // moves along), and then the headset goes (the stream falls back to another output).
        const ChildProcess player = play();
        ASSERT_TRUE(pollUntil([&] { return toneHeard(); }));
        first = toneByChunk().size();
        runOrFail("pactl set-default-sink headset");
        ASSERT_TRUE(chunksAtLeast(static_cast<std::int64_t>(first) + 3));
        headset.unload();
        ASSERT_TRUE(chunksAtLeast(static_cast<std::int64_t>(first) + 6));
    }
    runOrFail("pactl set-default-sink speakers");
    recording->stop();
    const std::vector<double> energies = toneByChunk();
    ASSERT_GE(energies.size(), first + 6);
    // The tone is heard in every chunk of the change, each at least half as loud as the
    // loudest (a stream taken up again on another device misses a few tens of milliseconds).
    const double loudest = *std::max_element(energies.begin(), energies.end());
    ASSERT_GT(loudest, 0.01);
    for (std::size_t i = first; i < first + 6; ++i) {
        EXPECT_GT(energies[i], 0.5 * loudest) << "chunk " << i << " of " << energies.size();
    }
    EXPECT_TRUE(recording->recordErrors().empty());
}

TEST_F(MeetingSystemAudioIntegrationTest, AHandlerHeldUpLosesNoAudio) {
    // A disk that stalls the lane's writes for a while (a build syncing beside the
    // recording): the audio heard meanwhile waits and reaches the lane when it returns.
    struct Heard {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> tone; // per buffer: whether it carries the tone
        bool stalled = false;
    } heard;
    constexpr std::size_t stallAfter = 20; // buffers of tone before the stall
    constexpr std::size_t keepAfter = 60;  // and after it
    PulseAudioDevices devices;
    const AudioFormat format = devices.systemAudioFormat();
    auto stream = devices.startSystemAudio(
        format,
        [&](AudioBuffer buffer) {
            double sum = 0;
            for (const float sample : buffer.samples) {
                sum += static_cast<double>(sample) * sample;
            }
            const bool tone = std::sqrt(sum / static_cast<double>(buffer.samples.size())) > 0.05;
            bool stall = false;
            {
                const std::lock_guard lock(heard.mutex);
                if (tone || std::ranges::find(heard.tone, true) != heard.tone.end()) {
                    heard.tone.push_back(tone);
                }
                stall = !heard.stalled && heard.tone.size() == stallAfter;
                heard.stalled = heard.stalled || stall;
            }
            heard.changed.notify_all();
            if (stall) {
                // The stall itself, not a wait for anything.
                std::this_thread::sleep_for(1500ms);
            }
        },
        {});
    const ChildProcess player = play("speakers");
    ASSERT_GT(player.pid(), 0);
    {
        std::unique_lock lock(heard.mutex);
        ASSERT_TRUE(heard.changed.wait_for(lock, deadline,
                                           [&] { return heard.tone.size() >= stallAfter + keepAfter; }));
    }
    stream->stop();
    const std::lock_guard lock(heard.mutex);
    // From the tone's first buffer on (the tone plays 12 s; this is 4), the stall's
    // seventy buffers are not silence; a loaded machine may still let a device deliver
    // late now and then, a buffer or two of silence each time.
    const auto silent = std::ranges::count(heard.tone, false);
    EXPECT_LT(silent, 24) << "of " << heard.tone.size() << " buffers";
}

TEST_F(MeetingSystemAudioIntegrationTest, WithoutDevicesItRecordsSilenceAndALostServerEndsTheLane) {
    // A sound server of this test's own, so that it can go.
    PrivateSoundServer server(files.path() / "server",
                              "load-module module-null-sink sink_name=only rate=48000 channels=2\n");
    const ScopedEnvironment pointed("PULSE_SERVER", server.socket());
    ASSERT_TRUE(server.answers());

    std::mutex mutex;
    std::vector<std::string> reported;
    const auto recording = systemLane(500);
    recording->setOnLaneFailure([&](const std::string& error) {
        const std::lock_guard lock(mutex);
        reported.push_back(error);
    });
    recording->start();
    ASSERT_TRUE(pollUntil([&] { return recording->recordedChunkCount() >= 1; }));
    // No output device at all: the lane goes on, in silence, with no error.
    runOrFail("pactl unload-module module-null-sink");
    const std::int64_t before = recording->recordedChunkCount();
    ASSERT_TRUE(pollUntil([&] { return recording->recordedChunkCount() >= before + 2; }));
    EXPECT_TRUE(recording->recordErrors().empty());
    // The server itself goes: after a second of trying again the lane ends with its error.
    server.end(SIGKILL);
    ASSERT_TRUE(pollUntil([&] {
        const std::lock_guard lock(mutex);
        return !reported.empty();
    }));
    recording->stop();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].starts_with("system audio capture failed (status ")) << reported[0];
    EXPECT_EQ(recording->recordErrors(), reported);
    // Everything it recorded up to then is registered, its last chunk included.
    const auto stored = chunks();
    ASSERT_GE(stored.size(), 3u);
    for (std::size_t i = 1; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].startMS, stored[i - 1].endMS);
    }
}

TEST_F(MeetingSystemAudioIntegrationTest, AServerGoneForGoodEndsBothLanesAndTheRecordingCapturesNothing) {
    PrivateSoundServer server(files.path() / "server",
                              "load-module module-null-sink sink_name=room rate=48000 channels=1\n"
                              "load-module module-remap-source source_name=microphone master=room.monitor\n"
                              "set-default-source microphone\n");
    const ScopedEnvironment pointed("PULSE_SERVER", server.socket());
    ASSERT_TRUE(server.answers());
    std::mutex mutex;
    std::vector<std::string> reported;
    const auto recording = std::make_shared<MeetingCaptureSession>(
        service, pipelineID, MeetingCaptureConfig(MeetingCaptureSource::both, 500, std::nullopt, 0),
        MeetingCaptureSession::Environment{std::make_shared<PulseAudioDevices>(), nullptr, nullptr});
    recording->setOnLaneFailure([&](const std::string& error) {
        const std::lock_guard lock(mutex);
        reported.push_back(error);
    });
    recording->start();
    ASSERT_TRUE(pollUntil([&] { return recording->recordedChunkCount() >= 2; }));
    EXPECT_TRUE(recording->isCapturing());
    server.end(SIGKILL);
    ASSERT_TRUE(pollUntil([&] { return !recording->isCapturing(); }));
    EXPECT_TRUE(recording->isRunning());
    recording->stop();
    std::vector<std::string> texts = recording->recordErrors();
    std::ranges::sort(texts);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("microphone capture failed (status ")) << texts[0];
    EXPECT_TRUE(texts[1].starts_with("system audio capture failed (status ")) << texts[1];
    const std::lock_guard lock(mutex);
    EXPECT_EQ(reported.size(), 2u);
}

// ---- A recording killed mid-chunk ----

constexpr const char* childDirectory = "KELVOR_TEST_RECORDING_CHILD_DIR";
constexpr std::int64_t crashChunkMS = 2000;

class MeetingCrashRecoveryTest : public MeetingSystemAudioIntegrationTest {};

// The recording process of the test below: records both lanes into the
// parent's store until it is killed. Skipped unless started by that test.
TEST_F(MeetingCrashRecoveryTest, ChildRecordsUntilKilled) {
    const char* directory = std::getenv(childDirectory);
    if (directory == nullptr) {
        GTEST_SKIP() << "only as the recording process of AKilledRecordingKeepsItsLastChunks";
    }
    const fs::path parent(directory);
    std::string key;
    std::string databasePath;
    std::string recordingID;
    std::ifstream(parent / "child") >> key >> databasePath >> recordingID;
    const KeychainKey keychainKey{"app.kelvor.db_key.test", "default", "Kelvor DB Key", true,
                                  std::make_shared<InMemorySecretStore>()};
    const auto database = Connection::openWriter(databasePath, key, keychainKey);
    auto repository = std::make_shared<MemoryRepository>(database, backend, clock);
    auto memory =
        std::make_shared<MemoryService>(repository, backend, MemoryService::Hooks{}, clock,
                                        std::make_shared<MeetingArtifacts>(MeetingArtifacts::Locations{
                                            parent / "capture", parent / "tracks"}));
    const auto recording = std::make_shared<MeetingCaptureSession>(
        memory, recordingID, MeetingCaptureConfig(MeetingCaptureSource::both, crashChunkMS, std::nullopt, 0),
        MeetingCaptureSession::Environment{std::make_shared<PulseAudioDevices>(), nullptr, nullptr});
    recording->start();
    std::ofstream(parent / "recording") << "started\n";
    for (;;) {
        ::pause(); // until killed
    }
}

TEST_F(MeetingCrashRecoveryTest, AKilledRecordingKeepsItsLastChunksAndEndsAtTheKill) {
    // The same fault as a kill 45 s into 30 s chunks, shown with 2 s chunks: the second chunk of
    // each lane is being written when the recording dies.
    {
        std::ofstream child(files.path() / "child");
        child << Connection::startupKey(store.databasePath(), store.keychainKey()) << ' '
              << store.databasePath() << ' ' << pipelineID << '\n';
    }
    ::chmod((files.path() / "child").c_str(), 0600);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("GTEST_")) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(std::string(childDirectory) + "=" + files.path().string());
    ChildProcess speakers = play("speakers");
    ChildProcess room = play("room");
    ChildProcess recorder({fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=MeetingCrashRecoveryTest.ChildRecordsUntilKilled"},
                          environment);
    ASSERT_GT(recorder.pid(), 0);
    // Until both lanes are over a second into their second chunk.
    const auto secondChunkHolds = [&](const std::string& lane, std::uintmax_t bytesPerSecond) {
        for (const auto& folder : fs::directory_iterator(files.path() / "capture")) {
            std::error_code error;
            const auto size = fs::file_size(folder.path() / ("chunk-" + lane + "-00001.wav"), error);
            if (!error && size >= 44 + bytesPerSecond) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(pollUntil([&] {
        return fs::exists(files.path() / "capture") && secondChunkHolds("microphone", 48000 * 2) &&
               secondChunkHolds("system_audio", 48000 * 4);
    }));
    // When the recording had last written audio, as far as this test saw.
    auto lastSeen = std::filesystem::file_time_type::min();
    for (const auto& folder : fs::directory_iterator(files.path() / "capture")) {
        for (const auto& file : fs::directory_iterator(folder.path())) {
            lastSeen = std::max(lastSeen, fs::last_write_time(file.path()));
        }
    }
    recorder.end(SIGKILL);
    const auto killedAt = std::chrono::system_clock::now();
    speakers.end(SIGTERM);
    room.end(SIGTERM);

    // The next start (a memory service of its own): recovery, then transcription of every chunk.
    MemoryService next(repository, backend, MemoryService::Hooks{}, clock, artifacts);
    EXPECT_EQ(next.recoverInterruptedMeetings(), 1);
    const auto pipeline = repo->meetingPipeline(pipelineID);
    ASSERT_TRUE(pipeline && pipeline->endedAt);
    const auto endedAt = ChatTimestamp::parse(*pipeline->endedAt);
    ASSERT_TRUE(endedAt);
    // The meeting ends where its audio did: after what the test saw written (to the
    // second, as stored), and no later than the kill.
    const auto seenWritten =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(lastSeen));
    EXPECT_GE(*endedAt, seenWritten) << *pipeline->endedAt;
    EXPECT_LE(*endedAt, killedAt) << *pipeline->endedAt;

    auto speech = std::make_shared<ScriptedSpeechBackend>();
    speech->setScript([](const std::string& path, const std::string& lane, std::int64_t startMS) {
        // The text is how much audio the file holds, in milliseconds.
        const auto samples = toolkit::readMonoAudio(path, 16000).size();
        const auto ms = static_cast<std::int64_t>(samples / 16);
        return SpeechTranscriptionResult{
            "scripted-speech",
            {{lane, startMS, startMS + ms, std::to_string(ms), "scripted-speech", std::nullopt}},
            ""};
    });
    MeetingTranscriptionWorker::Configuration configuration;
    configuration.repository = repository;
    configuration.speechBackend = speech;
    configuration.clock = clock;
    MeetingTranscriptionWorker worker(std::move(configuration));
    for (;;) {
        const auto once = worker.transcribeOnce();
        if (once.processed == 0 && once.failed == 0) {
            break;
        }
        EXPECT_FALSE(once.error) << *once.error;
    }
    EXPECT_EQ(count("meeting_audio_chunks"), 0);
    std::map<std::string, std::int64_t> lastStart;
    std::map<std::string, std::int64_t> lastLength;
    for (const auto& segment : repo->transcriptSegments(pipelineID)) {
        if (segment.startMS >= lastStart[segment.lane]) {
            lastStart[segment.lane] = segment.startMS;
            lastLength[segment.lane] = std::stoll(segment.text);
        }
    }
    for (const std::string lane : {"me", "them"}) {
        // The chunk being written at the kill is transcribed, with the second and more it held.
        EXPECT_GE(lastStart[lane], crashChunkMS - 300) << lane;
        EXPECT_GE(lastLength[lane], 800) << lane;
    }
}

} // namespace
} // namespace kelvor::testing
