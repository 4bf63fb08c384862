// Runs under tests/meetings/wrapper.sh: a private PulseAudio daemon whose
// default sink is "speakers" and whose default source hears the sink "room".
// Devices a test adds it removes again: the daemon serves the whole program.
#include "inference/ChatTimestamp.h"
#include "meetings/CaptureFixture.h"
#include "meetings/MeetingProcessingFixture.h"
#include "meetings/transcription/MeetingTranscriptionWorker.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHelpers.h"
#include "toolkit/audio/AudioFile.h"

#include <cmath>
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

// The output of a shell command of the test's own making; the test fails unless it exits 0.
std::string outputOf(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return out;
    }
    char block[256];
    while (std::fgets(block, sizeof block, pipe) != nullptr) {
        out += block;
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// A null sink loaded for one test and unloaded with it (unless the test unloads it first).
class NullSink {
public:
    explicit NullSink(const std::string& name)
        : module_(
              outputOf("pactl load-module module-null-sink sink_name=" + name + " rate=48000 channels=2")) {}
    ~NullSink() { unload(); }
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;
    void unload() {
        if (!module_.empty()) {
            std::system(("pactl unload-module " + module_ + " >/dev/null 2>&1").c_str());
            module_.clear();
        }
    }

private:
    std::string module_;
};

// Polls a condition that outside processes bring about; false when it never holds.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// How loud a 440 Hz tone is in a stretch of 16 kHz audio: its power in windows of 20 ms,
// averaged (so a jump of its phase where a stream moved does not cancel it out); about
// 0.045 for a tone of amplitude 0.3, nothing for silence.
double toneEnergy(std::span<const float> samples) {
    constexpr std::size_t window = 320;
    const double step = 2.0 * std::numbers::pi * 440.0 / 16000.0;
    double total = 0;
    std::size_t windows = 0;
    for (std::size_t from = 0; from + window <= samples.size(); from += window, ++windows) {
        double re = 0;
        double im = 0;
        for (std::size_t i = 0; i < window; ++i) {
            re += samples[from + i] * std::cos(step * static_cast<double>(i));
            im += samples[from + i] * std::sin(step * static_cast<double>(i));
        }
        total += 2.0 * (re * re + im * im) / (window * window);
    }
    return windows == 0 ? 0.0 : total / static_cast<double>(windows);
}

class MeetingSystemAudioIntegrationTest : public CaptureFixture {
protected:
    MeetingSystemAudioIntegrationTest() {
        std::vector<float> tone(16000 * 12);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = 0.3f * static_cast<float>(
                                 std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
        }
        toolkit::writeMonoWav(tonePath(), tone, 16000);
    }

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
        EXPECT_TRUE(eventually([&] { return toneHeard(); }));
    }
    recording->stop();
    EXPECT_TRUE(recording->recordErrors().empty());
}

TEST_F(MeetingSystemAudioIntegrationTest, TheLaneFollowsTheStreamAcrossDeviceChangesAndLosses) {
    NullSink headset("headset");
    const auto recording = systemLane(500);
    recording->start();
    const auto chunksAtLeast = [&](std::int64_t count) {
        return eventually([&] { return recording->recordedChunkCount() >= count; });
    };
    // Every device is followed from the start; a null sink takes up to two seconds to
    // deliver to a new recording (it renders in blocks that long while nothing asks for less).
    ASSERT_TRUE(chunksAtLeast(5));
    std::size_t first = 0; // the first chunk of the change
    {
        // The call plays on the default output, which then becomes the headset (its stream
        // moves along), and then the headset goes (the stream falls back to another output).
        const ChildProcess player = play();
        ASSERT_TRUE(eventually([&] { return toneHeard(); }));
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

TEST_F(MeetingSystemAudioIntegrationTest, WithoutDevicesItRecordsSilenceAndALostServerEndsTheLane) {
    // A sound server of this test's own, so that it can go.
    const fs::path scratch = files.path() / "server";
    fs::create_directories(scratch / "run");
    fs::create_directories(scratch / "state");
    ::chmod((scratch / "run").c_str(), 0700);
    std::ofstream(scratch / "pa.conf")
        << "load-module module-null-sink sink_name=only rate=48000 channels=2\n"
        << "load-module module-native-protocol-unix auth-anonymous=1 socket="
        << (scratch / "pa.sock").string() << "\n";
    std::vector<std::string> environment{
        "HOME=" + scratch.string(), "XDG_RUNTIME_DIR=" + (scratch / "run").string(),
        "PULSE_RUNTIME_PATH=" + (scratch / "run").string(),
        "PULSE_STATE_PATH=" + (scratch / "state").string(), "PATH=/usr/bin:/bin"};
    ChildProcess server({"/usr/bin/pulseaudio", "--daemonize=no", "-n", "-F", (scratch / "pa.conf").string(),
                         "--exit-idle-time=-1", "--use-pid-file=no", "--system=false", "--disallow-exit",
                         "--log-target=stderr", "--log-level=error"},
                        environment);
    ASSERT_GT(server.pid(), 0);
    const ScopedEnvironment pointed("PULSE_SERVER", "unix:" + (scratch / "pa.sock").string());
    ASSERT_TRUE(eventually([] { return std::system("pactl info >/dev/null 2>&1") == 0; }));

    std::mutex mutex;
    std::vector<std::string> reported;
    const auto recording = systemLane(500);
    recording->setOnLaneFailure([&](const std::string& error) {
        const std::lock_guard lock(mutex);
        reported.push_back(error);
    });
    recording->start();
    ASSERT_TRUE(eventually([&] { return recording->recordedChunkCount() >= 1; }));
    // No output device at all: the lane goes on, in silence, with no error.
    runOrFail("pactl unload-module module-null-sink");
    const std::int64_t before = recording->recordedChunkCount();
    ASSERT_TRUE(eventually([&] { return recording->recordedChunkCount() >= before + 2; }));
    EXPECT_TRUE(recording->recordErrors().empty());
    // The server itself goes: after a second of trying again the lane ends with its error.
    server.end(SIGKILL);
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(mutex);
        return !reported.empty();
    }));
    recording->stop();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].starts_with("system audio tap failed (OSStatus ")) << reported[0];
    EXPECT_EQ(recording->recordErrors(), reported);
    // Everything it recorded up to then is registered, its last chunk included.
    const auto stored = chunks();
    ASSERT_GE(stored.size(), 3u);
    for (std::size_t i = 1; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].startMS, stored[i - 1].endMS);
    }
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
    ASSERT_TRUE(eventually([&] {
        return fs::exists(files.path() / "capture") && secondChunkHolds("microphone", 48000 * 2) &&
               secondChunkHolds("system_audio", 48000 * 4);
    }));
    recorder.end(SIGKILL);
    const auto killedAt = std::chrono::system_clock::now();
    speakers.end(SIGTERM);
    room.end(SIGTERM);

    // The next start: recovery, then transcription of every chunk.
    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    const auto pipeline = repo->meetingPipeline(pipelineID);
    ASSERT_TRUE(pipeline && pipeline->endedAt);
    const auto endedAt = ChatTimestamp::parse(*pipeline->endedAt);
    ASSERT_TRUE(endedAt);
    EXPECT_LE(std::chrono::abs(*endedAt - killedAt), 2s) << *pipeline->endedAt;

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
