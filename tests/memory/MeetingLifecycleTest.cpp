#include "memory/MemoryService.h"
#include "memory/MemoryServiceError.h"
#include "memory/meetings/MeetingCaptureJournal.h"
#include "memory/meetings/WavHeader.h"
#include "repository/RepositoryFixture.h"
#include "support/ChildProcess.h"
#include "support/Deadline.h"
#include "support/LogCapture.h"
#include "support/TempDirectory.h"
#include "toolkit/audio/AudioFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class MeetingLifecycleTest : public RepositoryFixture {
protected:
    MeetingLifecycleTest() {
        MemoryService::Hooks hooks;
        hooks.meetingTranscriptionNotifier = [this] { ++notified; };
        artifacts = std::make_shared<MeetingArtifacts>(
            MeetingArtifacts::Locations{files.path() / "capture", files.path() / "tracks"});
        service = std::make_unique<MemoryService>(repository, backend, hooks, clock, artifacts);
        service->setOnMeetingReady([this](const MeetingPipeline& pipeline) { ready.push_back(pipeline.id); });
    }

    static MemoryServiceError errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const MemoryServiceError& error) {
            return error;
        }
        ADD_FAILURE() << "no MemoryServiceError";
        return MemoryServiceError::closed();
    }

    std::string pipelineIn(const std::string& status) {
        const auto pipeline = repo->createMeetingPipeline(std::nullopt, "2024-05-06T09:00:00Z", status);
        return pipeline.id;
    }

    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    // A chunk file as a writer that died leaves it: provisional sizes of 0,
    // `frames` frames of samples, and `extraBytes` of a frame cut short.
    static void unfinishedChunk(const fs::path& path, int rate, int channels, std::size_t frames,
                                std::size_t extraBytes = 0) {
        const auto header = WavHeader::encode(rate, channels, 0);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        const std::vector<char> samples(frames * static_cast<std::size_t>(channels) * 2 + extraBytes, 0x10);
        file.write(samples.data(), static_cast<std::streamsize>(samples.size()));
    }

    static void setWritten(const fs::path& path, std::chrono::system_clock::time_point when) {
        const auto since = when.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec times[2] = {
            {seconds.count(), 0},
            {seconds.count(),
             static_cast<long>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    TempDirectory files;
    std::shared_ptr<MeetingArtifacts> artifacts;
    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::unique_ptr<MemoryService> service;
    int notified = 0;
    std::vector<std::string> ready;
};

TEST_F(MeetingLifecycleTest, TransitionTable) {
    const std::vector<std::string> statuses{"recording", "stopped", "transcribing", "summarizing", "failed"};
    const std::set<std::pair<std::string, std::string>> allowed{
        {"recording", "stopped"},   {"recording", "failed"},  {"stopped", "transcribing"},
        {"stopped", "summarizing"}, {"stopped", "failed"},    {"transcribing", "summarizing"},
        {"transcribing", "failed"}, {"summarizing", "failed"}};
    for (const std::string& from : statuses) {
        const std::string id = pipelineIn(from);
        for (const std::string& to : statuses) {
            if (allowed.contains({from, to})) {
                EXPECT_NO_THROW(service->validateMeetingStatusTransition(id, to)) << from << " -> " << to;
            } else {
                const auto error = errorOf([&] { service->validateMeetingStatusTransition(id, to); });
                EXPECT_EQ(error, MemoryServiceError::invalidMeetingPipelineStatusTransition(from, to));
                EXPECT_EQ(std::string(error.what()),
                          "invalid meeting pipeline status transition: " + from + " -> " + to);
            }
        }
    }
    EXPECT_EQ(errorOf([&] { service->validateMeetingStatusTransition("nope", "stopped"); }),
              MemoryServiceError::meetingPipelineNotFound("nope"));
}

TEST_F(MeetingLifecycleTest, StartingStopsWhatStillRecords) {
    const std::string a = service->startMeeting("A", std::nullopt).id;
    const std::string b = service->startMeeting(std::nullopt, nlohmann::json{{"session_id", "s1"}}).id;
    EXPECT_EQ(repo->meetingPipeline(a)->status, "stopped");
    EXPECT_TRUE(repo->meetingPipeline(a)->endedAt.has_value());
    const auto current = repo->meetingPipeline(b);
    EXPECT_EQ(current->status, "recording");
    EXPECT_FALSE(current->title.has_value());
    EXPECT_EQ(current->metadata, (nlohmann::json{{"session_id", "s1"}}));
    EXPECT_EQ(current->startedAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(notified, 0);
}

TEST_F(MeetingLifecycleTest, StoppingWithChunksWakesTranscriptionWithoutHandsToFinalisation) {
    const std::string withChunks = service->startMeeting("A", std::nullopt).id;
    service->recordMeetingChunk(withChunks, "me", 0, 30000, (files.path() / "a.wav").string());
    EXPECT_EQ(notified, 1);
    const auto stopped = service->stopMeeting(withChunks, nlohmann::json{{"notes_md", "# Notes"}});
    EXPECT_EQ(stopped.status, "stopped");
    EXPECT_EQ(stopped.metadata.at("notes_md"), "# Notes");
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(ready.empty());

    const std::string empty = service->startMeeting("B", std::nullopt).id;
    EXPECT_EQ(service->stopMeeting(empty, std::nullopt).status, "summarizing");
    EXPECT_EQ(ready, std::vector<std::string>{empty});
    EXPECT_EQ(notified, 2);

    // A second stop stores its metadata, then refuses.
    EXPECT_EQ(errorOf([&] {
                  service->stopMeeting(empty, nlohmann::json{{"late", true}});
              }),
              MemoryServiceError::invalidMeetingPipelineStatusTransition("summarizing", "stopped"));
    EXPECT_EQ(repo->meetingPipeline(empty)->metadata.at("late"), true);
    EXPECT_EQ(errorOf([&] { service->stopMeeting("missing", std::nullopt); }),
              MemoryServiceError::meetingPipelineNotFound("missing"));
}

TEST_F(MeetingLifecycleTest, AStopThatTheTranscriptionRuntimeOvertakesStandsWithoutAnError) {
    // The runtime moves a stopped meeting with nothing left to transcribe on to its summary, as a
    // stop without chunks does itself: whichever comes first, the stop succeeds.
    const std::jthread runtime([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            for (const auto& pipeline : repo->listMeetingPipelines(10, "stopped")) {
                if (repo->countUnfinishedAudioChunks(pipeline.id) == 0) {
                    repo->updateMeetingPipelineStatus(pipeline.id, "summarizing");
                }
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        const std::string id = service->startMeeting(std::nullopt, std::nullopt).id;
        try {
            EXPECT_EQ(service->stopMeeting(id, std::nullopt).status, "summarizing") << round;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "round " << round << ": " << error.what();
        }
        EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing") << round;
    }
}

TEST_F(MeetingLifecycleTest, ChunksAndSegmentsOnlyInTheirStatuses) {
    const std::string id = service->startMeeting("A", std::nullopt).id;
    service->stopMeeting(id, std::nullopt);
    EXPECT_EQ(errorOf([&] { service->recordMeetingChunk(id, "me", 0, 1, "/x.wav"); }),
              MemoryServiceError::invalidMeetingChunkStatus("summarizing"));

    const std::string stopped = pipelineIn("stopped");
    const auto inserted = service->markMeetingTranscribing(
        stopped, {nlohmann::json{{"lane", "them"}, {"start_ms", 0}, {"end_ms", 4000}, {"text", "hello"}}});
    EXPECT_EQ(inserted.count, 1);
    EXPECT_EQ(repo->meetingPipeline(stopped)->status, "transcribing");
    EXPECT_EQ(service->maxMeetingChunkEndMS(stopped), 4000);
    EXPECT_EQ(service->meetingTranscriptSegments(stopped).size(), 1U);
    EXPECT_EQ(errorOf([&] { service->markMeetingTranscribing(pipelineIn("recording"), {}); }),
              MemoryServiceError::invalidTranscriptStatus("recording"));
}

TEST_F(MeetingLifecycleTest, RecoveryStopsWhatWasRecording) {
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(notified, 0);
    const std::string a = pipelineIn("recording");
    const std::string b = pipelineIn("recording");
    EXPECT_EQ(service->recoverInterruptedMeetings(), 2);
    EXPECT_EQ(repo->meetingPipeline(a)->status, "stopped");
    EXPECT_EQ(repo->meetingPipeline(b)->status, "stopped");
    EXPECT_EQ(notified, 1);
    // Nothing recording, but a stopped pipeline still waits: transcription is woken.
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(notified, 2);
}

TEST_F(MeetingLifecycleTest, RecoveryTakesUpTheChunksACrashLeftAndEndsAtTheLastAudio) {
    using namespace std::chrono;
    const std::string id = pipelineIn("recording");
    const std::string other = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    {
        MeetingCaptureJournal journal(folder, id);
        journal.chunkOpened("chunk-microphone-00000.wav", "me", 0);
        journal.chunkRegistered("chunk-microphone-00000.wav");
        journal.chunkOpened("chunk-system_audio-00000.wav", "them", 0);
        journal.chunkRegistered("chunk-system_audio-00000.wav"); // transcribed since: its file is gone
        journal.chunkOpened("chunk-microphone-00001.wav", "me", 1000);
        journal.chunkOpened("chunk-system_audio-00001.wav", "them", 1010);
        journal.chunkOpened("chunk-system_audio-00002.wav", "them", 1510); // made, never written
        journal.chunkOpened("../escape.wav", "me", 2000);
    }
    std::ofstream(folder / MeetingCaptureJournal::fileName, std::ios::app)
        << R"({"opened":"chunk-mic)"; // torn
    touch(folder / "chunk-microphone-00000.wav");
    repo->addAudioChunk(id, "me", 0, 1000, (folder / "chunk-microphone-00000.wav").string(), "pending");
    unfinishedChunk(folder / "chunk-microphone-00001.wav", 48000, 1, 24000, 1); // 0.5 s and a stray byte
    unfinishedChunk(folder / "chunk-system_audio-00001.wav", 16000, 2, 4000);   // 0.25 s
    unfinishedChunk(folder / "chunk-system_audio-00002.wav", 16000, 2, 0);
    // Another meeting's folder is not this one's.
    const fs::path elsewhere = artifacts->beginCapture();
    artifacts->endCapture(elsewhere);
    MeetingCaptureJournal(elsewhere, "5B1D0A8A-0000-4000-8000-000000000000")
        .chunkOpened("chunk-microphone-00000.wav", "me", 0);
    unfinishedChunk(elsewhere / "chunk-microphone-00000.wav", 48000, 1, 4800);

    const auto start = system_clock::time_point(sys_days{year{2024} / 5 / 6} + hours{10});
    setWritten(folder / "chunk-microphone-00000.wav", start + seconds(1));
    setWritten(folder / "chunk-microphone-00001.wav", start + seconds(42) + milliseconds(300));
    setWritten(folder / "chunk-system_audio-00001.wav", start + seconds(42));
    setWritten(folder / "chunk-system_audio-00002.wav", start + seconds(40));
    setWritten(folder / MeetingCaptureJournal::fileName, start + seconds(41));

    EXPECT_EQ(service->recoverInterruptedMeetings(), 2);
    const auto pipeline = repo->meetingPipeline(id);
    EXPECT_EQ(pipeline->status, "stopped");
    EXPECT_EQ(pipeline->endedAt, "2024-05-06T10:00:42Z");
    // Nothing tells when the other one's audio ended: it ends now.
    EXPECT_EQ(repo->meetingPipeline(other)->endedAt, isoTimestamp(clock->now()));
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> stored;
    for (const Row& row :
         db->query("SELECT * FROM meeting_audio_chunks WHERE pipeline_id = ? ORDER BY id", {SQLValue(id)})) {
        const auto chunk = MeetingAudioChunk::fromRow(row);
        stored.emplace_back(chunk.lane, chunk.startMS, chunk.endMS, fs::path(chunk.path).filename().string());
    }
    EXPECT_EQ(stored, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>>{
                          {"me", 0, 1000, "chunk-microphone-00000.wav"},
                          {"me", 1000, 1500, "chunk-microphone-00001.wav"},
                          {"them", 1010, 1260, "chunk-system_audio-00001.wav"}}));
    // The files read as what was written; the one without audio is gone.
    EXPECT_EQ(toolkit::readMonoAudio(folder / "chunk-microphone-00001.wav", 48000).size(), 24000u);
    EXPECT_EQ(toolkit::readMonoAudio(folder / "chunk-system_audio-00001.wav", 16000).size(), 4000u);
    EXPECT_FALSE(fs::exists(folder / "chunk-system_audio-00002.wav"));
    EXPECT_EQ(count("meeting_audio_chunks", "pipeline_id = '" + other + "'"), 0);
    // The registered chunks now keep the folder through the launch sweep.
    service->purgeOrphanedMeetingArtifacts();
    EXPECT_TRUE(fs::exists(folder / "chunk-microphone-00001.wav"));
}

TEST_F(MeetingLifecycleTest, RecoveryTakesWhatACrashLeftForNoMoreThanItShows) {
    // Journals and chunks in any state a crash, a full disk or another process can leave.
    const std::string id = pipelineIn("recording");
    const auto folderFor = [&](const std::string& pipelineID) {
        const fs::path folder = artifacts->beginCapture();
        artifacts->endCapture(folder);
        MeetingCaptureJournal(folder, pipelineID);
        return folder;
    };
    const auto opened = [](const fs::path& folder, const std::string& line) {
        std::ofstream(folder / MeetingCaptureJournal::fileName, std::ios::app) << line << "\n";
    };
    const fs::path folder = folderFor(id);
    // One chunk named ten thousand times is one chunk.
    for (int i = 0; i < 10000; ++i) {
        opened(folder, R"({"opened":"chunk-microphone-00000.wav","lane":"me","start_ms":0})");
    }
    unfinishedChunk(folder / "chunk-microphone-00000.wav", 48000, 1, 4800);
    // A header claiming one frame a second is no chunk of ours: it is left alone.
    opened(folder, R"({"opened":"chunk-microphone-00001.wav","lane":"me","start_ms":100})");
    unfinishedChunk(folder / "chunk-microphone-00001.wav", 1, 1, 50000);
    // A start at the end of time cannot have an end.
    opened(folder,
           R"({"opened":"chunk-system_audio-00000.wav","lane":"them","start_ms":9223372036854775807})");
    unfinishedChunk(folder / "chunk-system_audio-00000.wav", 48000, 2, 4800);
    // A chunk that is also a file elsewhere: that file's header is never written.
    const fs::path outside = files.path() / "outside.wav";
    unfinishedChunk(outside, 48000, 1, 4800);
    fs::create_hard_link(outside, folder / "chunk-system_audio-00001.wav");
    opened(folder, R"({"opened":"chunk-system_audio-00001.wav","lane":"them","start_ms":0})");
    // A FIFO in a chunk's place, and another as a journal, hold nothing up.
    ASSERT_EQ(::mkfifo((folder / "chunk-system_audio-00002.wav").c_str(), 0600), 0);
    opened(folder, R"({"opened":"chunk-system_audio-00002.wav","lane":"them","start_ms":0})");
    const fs::path fifoFolder = artifacts->beginCapture();
    artifacts->endCapture(fifoFolder);
    ASSERT_EQ(::mkfifo((fifoFolder / MeetingCaptureJournal::fileName).c_str(), 0600), 0);
    // (Another meeting's, by the chunk registered in it: it holds this one back in no way.)
    repo->addAudioChunk(pipelineIn("stopped"), "me", 0, 1000,
                        (fifoFolder / "chunk-microphone-00000.wav").string(), "pending");
    // A journal far longer than any recording writes (sparse: 512 MiB that take no disk)
    // is read only so far: what it names past that is not taken.
    const fs::path longFolder = folderFor(id);
    {
        const fs::path journal = longFolder / MeetingCaptureJournal::fileName;
        fs::resize_file(journal, fs::file_size(journal) + 512ull * 1024 * 1024);
        opened(longFolder, R"({"opened":"chunk-microphone-00000.wav","lane":"me","start_ms":0})");
        unfinishedChunk(longFolder / "chunk-microphone-00000.wav", 48000, 1, 4800);
    }
    const auto untouched = [](const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::array<std::uint8_t, WavHeader::size> header{};
        file.read(reinterpret_cast<char*>(header.data()), header.size());
        return header == WavHeader::encode(header[24] | header[25] << 8, header[22], 0);
    };

    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> stored;
    for (const Row& row :
         db->query("SELECT * FROM meeting_audio_chunks WHERE pipeline_id = ? ORDER BY id", {SQLValue(id)})) {
        const auto chunk = MeetingAudioChunk::fromRow(row);
        stored.emplace_back(chunk.lane, chunk.startMS, chunk.endMS, chunk.path);
    }
    EXPECT_EQ(stored, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>>{
                          {"me", 0, 100, (folder / "chunk-microphone-00000.wav").string()}}));
    EXPECT_TRUE(untouched(folder / "chunk-microphone-00001.wav"));
    EXPECT_TRUE(untouched(folder / "chunk-system_audio-00000.wav"));
    EXPECT_TRUE(untouched(outside));
    EXPECT_TRUE(untouched(longFolder / "chunk-microphone-00000.wav"));
    EXPECT_EQ(repo->meetingPipeline(id)->status, "stopped");
}

TEST_F(MeetingLifecycleTest, AChunkThatCannotBeOpenedNowIsKeptAndTriedAgainAtTheNextStart) {
    // A chunk file busy at start-up (here: a program running from it, which cannot be
    // opened for writing until it ends) is kept, and the meeting waits for a later try.
    const std::string id = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    const fs::path chunk = folder / "chunk-microphone-00000.wav";
    {
        MeetingCaptureJournal journal(folder, id);
        journal.chunkOpened(chunk.filename().string(), "me", 0);
    }
    fs::copy_file("/bin/sleep", chunk);
    fs::permissions(chunk, fs::perms::owner_all);
    {
        ChildProcess busy({chunk.string(), "600"});
        ASSERT_GT(busy.pid(), 0);
        ASSERT_TRUE(pollUntil([&] {
            const int descriptor = ::open(chunk.c_str(), O_RDWR | O_CLOEXEC);
            if (descriptor >= 0) {
                ::close(descriptor);
                return false;
            }
            return errno == ETXTBSY;
        }));
        EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
        EXPECT_TRUE(fs::exists(chunk));
        EXPECT_EQ(repo->meetingPipeline(id)->status, "recording");
        // The launch sweep keeps its folder too.
        service->purgeOrphanedMeetingArtifacts();
        EXPECT_TRUE(fs::exists(chunk));
    }
    // The next start: the file is free, and shows itself as no chunk of ours.
    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    EXPECT_TRUE(fs::exists(chunk));
    EXPECT_EQ(repo->meetingPipeline(id)->status, "stopped");
}

TEST_F(MeetingLifecycleTest, ARecoveryThatRunsLateLeavesAMeetingStartedMeanwhileAlone) {
    // The earlier run's meeting, cut off mid-chunk.
    const std::string interrupted = pipelineIn("recording");
    const fs::path old = artifacts->beginCapture();
    artifacts->endCapture(old);
    MeetingCaptureJournal(old, interrupted).chunkOpened("chunk-microphone-00000.wav", "me", 0);
    unfinishedChunk(old / "chunk-microphone-00000.wav", 48000, 1, 24000);
    // Before the recovery comes to run, the user records a new meeting: its chunk is being written.
    const std::string live = service->startMeeting("Now", std::nullopt).id;
    const fs::path folder = artifacts->beginCapture();
    MeetingCaptureJournal journal(folder, live);
    journal.chunkOpened("chunk-microphone-00000.wav", "me", 0);
    unfinishedChunk(folder / "chunk-microphone-00000.wav", 48000, 1, 24000);
    const auto before = fs::file_size(folder / "chunk-microphone-00000.wav");
    // The earlier meeting was stopped by that start, at its last audio, with its chunk.
    EXPECT_EQ(repo->meetingPipeline(interrupted)->status, "stopped");
    EXPECT_EQ(count("meeting_audio_chunks", "pipeline_id = '" + interrupted + "'"), 1);

    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    const auto current = repo->meetingPipeline(live);
    EXPECT_EQ(current->status, "recording");
    EXPECT_FALSE(current->endedAt.has_value());
    EXPECT_EQ(count("meeting_audio_chunks", "pipeline_id = '" + live + "'"), 0);
    EXPECT_EQ(fs::file_size(folder / "chunk-microphone-00000.wav"), before);
    const auto header = [&] {
        std::ifstream file(folder / "chunk-microphone-00000.wav", std::ios::binary);
        std::array<std::uint8_t, WavHeader::size> bytes{};
        file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        return bytes;
    }();
    EXPECT_EQ(header, WavHeader::encode(48000, 1, 0)) << "the writer's header is its own";
    artifacts->endCapture(folder);
}

// A capture folder whose journal is there but of no use: a FIFO, a link, a file
// also named elsewhere, a first line naming no meeting, nothing at all, a folder.
struct JournalShape {
    std::string name;
    std::function<void(const fs::path& folder, const std::string& pipelineID, const fs::path& scratch)> make;

    friend void PrintTo(const JournalShape& shape, std::ostream* out) { *out << shape.name; }
};

class UnusableJournalTest : public MeetingLifecycleTest,
                            public ::testing::WithParamInterface<JournalShape> {};

TEST_P(UnusableJournalTest, KeepsTheAudioOfTheMeetingItMayBelongTo) {
    const std::string id = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    const fs::path scratch = files.path() / "scratch";
    fs::create_directories(scratch);
    GetParam().make(folder, id, scratch);
    const fs::path chunk = folder / "chunk-microphone-00000.wav";
    unfinishedChunk(chunk, 48000, 1, 4800);

    // Nothing shows whose it is: the meeting waits, and the sweep keeps the folder.
    const LogCapture log;
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "recording");
    service->purgeOrphanedMeetingArtifacts();
    EXPECT_TRUE(fs::exists(chunk));
    EXPECT_FALSE(log.messages("meetings.capture", spdlog::level::err).empty());
    // It waits no longer than its starts allow, and ends with the audio it has; the
    // folder stays while the store knows a meeting it may be of.
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "stopped");
    service->purgeOrphanedMeetingArtifacts();
    EXPECT_TRUE(fs::exists(chunk));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UnusableJournalTest,
    ::testing::Values(
        JournalShape{"Fifo",
                     [](const fs::path& folder, const std::string&, const fs::path&) {
                         ASSERT_EQ(::mkfifo((folder / MeetingCaptureJournal::fileName).c_str(), 0600), 0);
                     }},
        JournalShape{
            "Link",
            [](const fs::path& folder, const std::string& id, const fs::path& scratch) {
                MeetingCaptureJournal(scratch, id).chunkOpened("chunk-microphone-00000.wav", "me", 0);
                fs::create_symlink(scratch / MeetingCaptureJournal::fileName,
                                   folder / MeetingCaptureJournal::fileName);
            }},
        JournalShape{"SecondHardLink",
                     [](const fs::path& folder, const std::string& id, const fs::path& scratch) {
                         MeetingCaptureJournal(folder, id).chunkOpened("chunk-microphone-00000.wav", "me", 0);
                         fs::create_hard_link(folder / MeetingCaptureJournal::fileName,
                                              scratch / "elsewhere");
                     }},
        JournalShape{"BadFirstLine",
                     [](const fs::path& folder, const std::string& id, const fs::path&) {
                         std::ofstream(folder / MeetingCaptureJournal::fileName)
                             << "{\"pipeline_id\":\n"
                             << nlohmann::json{{"pipeline_id", id}}.dump() << "\n"
                             << R"({"opened":"chunk-microphone-00000.wav","lane":"me","start_ms":0})"
                             << "\n";
                     }},
        JournalShape{"Empty",
                     [](const fs::path& folder, const std::string&, const fs::path&) {
                         std::ofstream(folder / MeetingCaptureJournal::fileName).flush();
                     }},
        JournalShape{"Folder",
                     [](const fs::path& folder, const std::string&, const fs::path&) {
                         fs::create_directory(folder / MeetingCaptureJournal::fileName);
                     }}),
    [](const ::testing::TestParamInfo<JournalShape>& info) { return info.param.name; });

TEST_F(MeetingLifecycleTest, AListingThatFailsSweepsNothingThatStart) {
    const fs::path root = artifacts->locations().captureRoot;
    std::atomic<int> failures{1};
    const auto flaky = std::make_shared<MeetingArtifacts>(
        artifacts->locations(), [&](const fs::path& folder) -> std::optional<std::vector<fs::path>> {
            if (folder == root && failures.fetch_sub(1) > 0) {
                return std::nullopt; // as a read error part-way through the root would
            }
            return MeetingArtifacts::listFolder(folder);
        });
    MemoryService sweeping(repository, backend, {}, clock, flaky);
    // A folder only its journal keeps (the meeting's chunks not taken up yet), and an orphan.
    const std::string kept = pipelineIn("stopped");
    const fs::path journalled = artifacts->beginCapture();
    artifacts->endCapture(journalled);
    MeetingCaptureJournal(journalled, kept).chunkOpened("chunk-microphone-00000.wav", "me", 0);
    unfinishedChunk(journalled / "chunk-microphone-00000.wav", 48000, 1, 4800);
    const fs::path orphan = artifacts->beginCapture();
    artifacts->endCapture(orphan);

    const LogCapture log;
    sweeping.purgeOrphanedMeetingArtifacts();
    EXPECT_TRUE(fs::exists(journalled / "chunk-microphone-00000.wav"));
    EXPECT_TRUE(fs::exists(orphan));
    EXPECT_EQ(log.messages("meetings.capture", spdlog::level::err),
              std::vector<std::string>{"meeting capture folders unreadable: none swept"});
    // The next start lists it whole.
    sweeping.purgeOrphanedMeetingArtifacts();
    EXPECT_TRUE(fs::exists(journalled / "chunk-microphone-00000.wav"));
    EXPECT_FALSE(fs::exists(orphan));
}

TEST_F(MeetingLifecycleTest, AFolderThatCannotBeReadHoldsBackOnlyItsOwnMeetingAndForThreeStartsAtMost) {
    // One meeting's folder is known by its name, another's by the chunk registered in it;
    // both journals are FIFOs. A third meeting's journal reads well.
    const std::string named = pipelineIn("recording");
    const std::string registered = pipelineIn("recording");
    const std::string readable = pipelineIn("recording");
    const fs::path byName = artifacts->beginCapture(named);
    artifacts->endCapture(byName);
    ASSERT_EQ(::mkfifo((byName / MeetingCaptureJournal::fileName).c_str(), 0600), 0);
    unfinishedChunk(byName / "chunk-microphone-00000.wav", 48000, 1, 4800);
    const fs::path byChunk = artifacts->beginCapture();
    artifacts->endCapture(byChunk);
    ASSERT_EQ(::mkfifo((byChunk / MeetingCaptureJournal::fileName).c_str(), 0600), 0);
    unfinishedChunk(byChunk / "chunk-microphone-00000.wav", 48000, 1, 4800);
    repo->addAudioChunk(registered, "me", 0, 100, (byChunk / "chunk-microphone-00000.wav").string(),
                        "pending");
    unfinishedChunk(byChunk / "chunk-microphone-00001.wav", 48000, 1, 4800);
    const fs::path good = artifacts->beginCapture();
    artifacts->endCapture(good);
    MeetingCaptureJournal(good, readable).chunkOpened("chunk-microphone-00000.wav", "me", 0);
    unfinishedChunk(good / "chunk-microphone-00000.wav", 48000, 1, 4800);
    EXPECT_EQ(MeetingArtifacts::meetingOfFolder(byName), named);
    EXPECT_EQ(MeetingArtifacts::meetingOfFolder(byChunk), std::nullopt);

    const LogCapture log;
    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    EXPECT_EQ(repo->meetingPipeline(readable)->status, "stopped");
    EXPECT_EQ(count("meeting_audio_chunks", "pipeline_id = '" + readable + "'"), 1);
    EXPECT_EQ(repo->meetingPipeline(named)->status, "recording");
    EXPECT_EQ(repo->meetingPipeline(registered)->status, "recording");
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(service->recoverInterruptedMeetings(), 2);
    for (const std::string& id : {named, registered}) {
        const auto pipeline = repo->meetingPipeline(id);
        EXPECT_EQ(pipeline->status, "stopped");
        EXPECT_FALSE(pipeline->metadata.contains("recovery_attempts")) << pipeline->metadata.dump();
    }
    const auto errors = log.messages("meetings.capture", spdlog::level::err);
    EXPECT_EQ(std::ranges::count(errors, "interrupted meeting ended without the audio it could not read"), 2);
    service->purgeOrphanedMeetingArtifacts();
    EXPECT_TRUE(fs::exists(byName / "chunk-microphone-00000.wav"));
    EXPECT_TRUE(fs::exists(byChunk / "chunk-microphone-00001.wav"));
}

// Raised once, from any thread; waited for within the tests' deadline.
class Signal {
public:
    void raise() {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Raises a signal when a line with this message is logged.
class LogSignal : public spdlog::sinks::base_sink<std::mutex> {
public:
    LogSignal(std::string message, Signal& signal) : message_(std::move(message)), signal_(signal) {}

protected:
    void sink_it_(const spdlog::details::log_msg& line) override {
        if (std::string_view(line.payload.data(), line.payload.size()) == message_) {
            signal_.raise();
        }
    }
    void flush_() override {}

private:
    const std::string message_;
    Signal& signal_;
};

TEST_F(MeetingLifecycleTest, RecoveryAndANewMeetingTakeTurns) {
    // An earlier run's meeting with chunks the crash left unregistered.
    const std::string interrupted = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    {
        MeetingCaptureJournal journal(folder, interrupted);
        for (int i = 0; i < 4; ++i) {
            const std::string file = "chunk-microphone-0000" + std::to_string(i) + ".wav";
            journal.chunkOpened(file, "me", i * 1000);
            unfinishedChunk(folder / file, 48000, 1, 4800);
        }
    }
    // The recovery pauses after its first chunk until the start has run, or waits for its turn.
    Signal recovering;
    Signal startWaitsOrRan;
    std::atomic<bool> first{true};
    MemoryService::Hooks hooks;
    hooks.meetingTranscriptionNotifier = [&] {
        if (first.exchange(false)) {
            recovering.raise();
            EXPECT_TRUE(startWaitsOrRan.wait());
        }
    };
    MemoryService racing(repository, backend, hooks, clock, artifacts);
    const auto waits = std::make_shared<LogSignal>(
        "meeting waits for its turn: another starts or is recovered", startWaitsOrRan);
    Log::addSink(waits);

    std::jthread recovery([&] { racing.recoverInterruptedMeetings(); });
    ASSERT_TRUE(recovering.wait());
    std::string started;
    std::jthread start([&] {
        started = racing.startMeeting("New", std::nullopt).id;
        startWaitsOrRan.raise();
    });
    recovery.join();
    start.join();
    Log::removeSink(waits);

    EXPECT_EQ(count("meeting_audio_chunks", "pipeline_id = '" + interrupted + "'"), 4);
    EXPECT_EQ(db->query("SELECT path FROM meeting_audio_chunks GROUP BY path HAVING COUNT(*) > 1").size(),
              0U);
    EXPECT_EQ(repo->meetingPipeline(interrupted)->status, "stopped");
    EXPECT_EQ(repo->meetingPipeline(started)->status, "recording");
    // Asked again, the recovery registers nothing twice either.
    EXPECT_FALSE(repo->addAudioChunkUnlessRegistered(interrupted, "me", 0, 100,
                                                     (folder / "chunk-microphone-00000.wav").string()));
}

TEST_F(MeetingLifecycleTest, AQuitDuringRecoveryEndsBetweenTwoChunksAndTheNextStartTakesUpTheRest) {
    const std::string id = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    constexpr int chunks = 40;
    {
        MeetingCaptureJournal journal(folder, id);
        for (int i = 0; i < chunks; ++i) {
            const std::string file = "chunk-microphone-" + std::to_string(10000 + i) + ".wav";
            journal.chunkOpened(file, "me", i * 10);
            unfinishedChunk(folder / file, 48000, 1, 48);
        }
    }
    std::stop_source quit;
    std::atomic<int> taken{0};
    MemoryService::Hooks hooks;
    hooks.meetingTranscriptionNotifier = [&] {
        if (++taken == 3) {
            quit.request_stop(); // the app quits while the third chunk is registered
        }
    };
    MemoryService quitting(repository, backend, hooks, clock, artifacts);
    EXPECT_EQ(quitting.recoverInterruptedMeetings(quit.get_token()), 0);
    EXPECT_EQ(count("meeting_audio_chunks"), 3);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "recording");
    // The fourth chunk was never looked at: its header is as the writer left it.
    std::ifstream fourth(folder / "chunk-microphone-10003.wav", std::ios::binary);
    std::array<std::uint8_t, WavHeader::size> header{};
    fourth.read(reinterpret_cast<char*>(header.data()), header.size());
    EXPECT_EQ(header, WavHeader::encode(48000, 1, 0));

    EXPECT_EQ(quitting.recoverInterruptedMeetings(), 1);
    EXPECT_EQ(count("meeting_audio_chunks", "pipeline_id = '" + id + "'"), chunks);
    EXPECT_EQ(db->query("SELECT path FROM meeting_audio_chunks GROUP BY path HAVING COUNT(*) > 1").size(),
              0U);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "stopped");
}

TEST_F(MeetingLifecycleTest, RecoveryTakesNoMoreChunksThanAMeetingOfOursHas) {
    // A day of 30 s chunks on two lanes; the journal names two more than that.
    static_assert(MeetingArtifacts::maxChunksPerMeeting == 5760);
    const std::string id = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    MeetingCaptureJournal(folder, id);
    {
        std::ofstream journal(folder / MeetingCaptureJournal::fileName, std::ios::app);
        for (std::size_t i = 0; i < MeetingArtifacts::maxChunksPerMeeting + 2; ++i) {
            journal << nlohmann::json{{"opened", "chunk-microphone-" + std::to_string(i) + ".wav"},
                                      {"lane", "me"},
                                      {"start_ms", i * 30000}}
                           .dump()
                    << "\n"; // transcribed long ago: no file left
        }
    }
    const std::string last =
        "chunk-microphone-" + std::to_string(MeetingArtifacts::maxChunksPerMeeting) + ".wav";
    unfinishedChunk(folder / "chunk-microphone-0.wav", 48000, 1, 4800);
    unfinishedChunk(folder / last, 48000, 1, 4800);

    const LogCapture log;
    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    EXPECT_EQ(count("meeting_audio_chunks", "path LIKE '%/chunk-microphone-0.wav'"), 1);
    EXPECT_EQ(count("meeting_audio_chunks"), 1);
    EXPECT_EQ(log.messages("meetings.capture", spdlog::level::err),
              std::vector<std::string>{"interrupted meeting chunks past the longest meeting skipped: 2"});
}

TEST_F(MeetingLifecycleTest, AChunkShorterThanAMillisecondIsRegisteredAsTheWriterRegistersIt) {
    const std::string id = pipelineIn("recording");
    const fs::path folder = artifacts->beginCapture();
    artifacts->endCapture(folder);
    MeetingCaptureJournal(folder, id).chunkOpened("chunk-microphone-00003.wav", "me", 90000);
    unfinishedChunk(folder / "chunk-microphone-00003.wav", 48000, 1, 10); // 0.2 ms

    EXPECT_EQ(service->recoverInterruptedMeetings(), 1);
    const auto rows = db->query("SELECT start_ms, end_ms FROM meeting_audio_chunks");
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].int64("start_ms"), 90000);
    EXPECT_EQ(rows[0].int64("end_ms"), 90001);
    EXPECT_TRUE(fs::exists(folder / "chunk-microphone-00003.wav"));
}

TEST(WavHeaderTest, RepairSetsTheSizesFromTheLengthOrLeavesTheFileAlone) {
    const TempDirectory folder;
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder.path() / name;
    };
    const auto withData = [](std::array<std::uint8_t, WavHeader::size> header, std::size_t bytes) {
        std::vector<std::uint8_t> out(header.begin(), header.end());
        out.resize(out.size() + bytes, 0x22);
        return out;
    };
    using Outcome = WavHeader::Repair::Outcome;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::int64_t> frames;
        std::uintmax_t sizeAfter;
        Outcome outcome;
    };
    auto foreign = WavHeader::encode(16000, 1, 0);
    foreign[34] = 24; // 24-bit: not a header of ours
    const std::vector<Case> cases{
        {"stereo.wav", withData(WavHeader::encode(16000, 2, 0), 4 * 100 + 3), 100, 44 + 400,
         Outcome::repaired},
        {"final.wav", withData(WavHeader::encode(16000, 1, 200), 200), 100, 44 + 200, Outcome::repaired},
        {"empty.wav", withData(WavHeader::encode(16000, 1, 0), 1), std::nullopt, 45, Outcome::noAudio},
        {"foreign.wav", withData(foreign, 300), std::nullopt, 344, Outcome::notOurs},
        {"short.wav", std::vector<std::uint8_t>(20, 0), std::nullopt, 20, Outcome::noAudio},
        // Rates and channel counts the writers never use.
        {"slow.wav", withData(WavHeader::encode(1, 1, 0), 200), std::nullopt, 244, Outcome::notOurs},
        {"wide.wav", withData(WavHeader::encode(48000, 6, 0), 240), std::nullopt, 284, Outcome::notOurs},
    };
    for (const Case& c : cases) {
        const fs::path path = write(c.name, c.bytes);
        const auto repaired = WavHeader::repair(path);
        const bool ok = repaired.outcome == WavHeader::Repair::Outcome::repaired;
        EXPECT_EQ(ok ? std::optional<std::int64_t>(repaired.layout.frames) : std::nullopt, c.frames)
            << c.name;
        EXPECT_EQ(repaired.outcome, c.outcome) << c.name;
        EXPECT_EQ(fs::file_size(path), c.sizeAfter) << c.name;
        if (ok) {
            const auto fixed = WavHeader::encode(16000, repaired.layout.channelCount,
                                                 static_cast<std::uint32_t>(c.sizeAfter - WavHeader::size));
            std::ifstream file(path, std::ios::binary);
            std::array<std::uint8_t, WavHeader::size> header{};
            file.read(reinterpret_cast<char*>(header.data()), header.size());
            EXPECT_EQ(header, fixed) << c.name;
        }
    }
    // A link is never followed.
    fs::create_symlink(folder.path() / "stereo.wav", folder.path() / "link.wav");
    EXPECT_EQ(WavHeader::repair(folder.path() / "link.wav").outcome, WavHeader::Repair::Outcome::notOurs);
}

TEST_F(MeetingLifecycleTest, DeletingAMeetingRemovesItsFilesAndNothingElse) {
    const std::string id = service->startMeeting("A", std::nullopt).id;
    const fs::path first = artifacts->beginCapture();
    const fs::path second = artifacts->beginCapture();
    service->recordMeetingChunk(id, "me", 0, 1, (first / "me-0.wav").string());
    service->recordMeetingChunk(id, "them", 0, 1, (second / "them-0.wav").string());
    touch(first / "me-0.wav");
    touch(second / "them-0.wav");
    touch(second / "unregistered.wav");
    touch(files.path() / "tracks" / (id + ".f32"));
    // A path the database names outside the capture root is never touched.
    const fs::path outside = files.path() / "outside" / "keep.wav";
    touch(outside);
    repo->addAudioChunk(id, "me", 1, 2, outside.string(), "pending");

    EXPECT_TRUE(service->deleteMeetingPipeline(id));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(files.path() / "tracks" / (id + ".f32")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(service->deleteMeetingPipeline(id));
}

TEST_F(MeetingLifecycleTest, PurgeKeepsLiveAndRegisteredFoldersAndEveryPipelinesTrack) {
    const fs::path tracks = files.path() / "tracks";
    db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                "INSERT INTO meeting_pipeline (id, started_at, status) "
                "SELECT printf('%08X-0000-4000-8000-%012X', i, i), '2024-05-06T09:00:00Z', 'failed' FROM n");
    std::set<std::string> ids;
    for (const Row& row : db->query("SELECT id FROM meeting_pipeline")) {
        ids.insert(*row.string("id"));
    }
    ASSERT_EQ(ids.size(), 1200U);
    for (const std::string& id : ids) {
        touch(tracks / (id + ".f32"));
    }
    const std::string finalised = "0F0E0D0C-0B0A-4908-8706-050403020100";
    touch(tracks / (finalised + ".f32"));

    const std::string recording = pipelineIn("recording");
    const fs::path registered = artifacts->beginCapture();
    repo->addAudioChunk(recording, "me", 0, 1, (registered / "me-0.wav").string(), "pending");
    artifacts->endCapture(registered);
    const fs::path live = artifacts->beginCapture(); // first chunk still being written
    touch(live / "me-0.wav.partial");
    const fs::path orphan = files.path() / "capture" / "kelvor-meeting-capture-ORPHAN";
    fs::create_directories(orphan);
    // A folder journalled for a meeting that still exists may hold audio not yet taken up;
    // one journalled for a meeting long finalised does not.
    const fs::path journalled = artifacts->beginCapture();
    artifacts->endCapture(journalled);
    MeetingCaptureJournal(journalled, recording).chunkOpened("chunk-microphone-00000.wav", "me", 0);
    const fs::path finished = artifacts->beginCapture();
    artifacts->endCapture(finished);
    MeetingCaptureJournal(finished, finalised).chunkOpened("chunk-microphone-00000.wav", "me", 0);
    // A link planted in the root pointing outside: removed as a link, its target untouched.
    const fs::path target = files.path() / "precious";
    touch(target / "file.txt");
    fs::create_directory_symlink(target, files.path() / "capture" / "kelvor-meeting-capture-LINK");

    service->purgeOrphanedMeetingArtifacts();
    for (const std::string& id : ids) {
        ASSERT_TRUE(fs::exists(tracks / (id + ".f32"))) << id;
    }
    EXPECT_FALSE(fs::exists(tracks / (finalised + ".f32")));
    EXPECT_TRUE(fs::exists(registered));
    EXPECT_TRUE(fs::exists(live / "me-0.wav.partial"));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(journalled));
    EXPECT_FALSE(fs::exists(finished));
    EXPECT_FALSE(fs::exists(fs::symlink_status(files.path() / "capture" / "kelvor-meeting-capture-LINK")));
    EXPECT_TRUE(fs::exists(target / "file.txt"));
}

TEST_F(MeetingLifecycleTest, CaptureFoldersArePrivate) {
    const fs::path folder = artifacts->beginCapture();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(folder.filename().string().starts_with("kelvor-meeting-capture-"));
}

TEST_F(MeetingLifecycleTest, NoteEditsAndReindexing) {
    const std::string id = pipelineIn("summarizing");
    repo->finalizeMeeting(id, "2024-05-06T10:00:00Z", "Standup", "We shipped.",
                          nlohmann::json{{"decisions", {"ship"}}, {"extra", 1}});
    service->updateMeetingNoteStructured(
        id, {"ship it"}, {"Ada"}, {nlohmann::json{{"task", "write"}, {"owner", "Ada"}, {"done", false}}});
    service->updateMeetingNoteMetadata(id, "# typed");
    service->updateMeetingNoteTitle(id, "  ");
    const auto note = service->meetingNote(id);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->title.has_value());
    EXPECT_EQ(note->structured.at("extra"), 1);
    EXPECT_EQ(note->structured.at("people"), nlohmann::json::array({"Ada"}));
    EXPECT_EQ(note->metadata.at("notes_md"), "# typed");
    EXPECT_TRUE(service->reindexMeetingNote(id));
    EXPECT_EQ(count("vec_meeting_notes"), 1);
    EXPECT_EQ(service->searchMeetingNotes("shipped", 5, std::nullopt).count, 1);
    EXPECT_EQ(service->searchMeetingNotes("shipped", 5, "2023-01-01").count, 0);
    touch(files.path() / "tracks" / (id + ".f32"));
    EXPECT_TRUE(service->deleteMeetingNote(id));
    EXPECT_FALSE(fs::exists(files.path() / "tracks" / (id + ".f32")));
    EXPECT_EQ(count("vec_meeting_notes"), 0);
    EXPECT_FALSE(service->deleteMeetingNote(id));
    EXPECT_FALSE(service->reindexMeetingNote(id));
}

} // namespace
} // namespace kelvor::testing
