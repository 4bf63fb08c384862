#include "memory/MemoryService.h"
#include "memory/MemoryServiceError.h"
#include "memory/meetings/MeetingCaptureJournal.h"
#include "memory/meetings/WavHeader.h"
#include "repository/RepositoryFixture.h"
#include "support/ChildProcess.h"
#include "support/Deadline.h"
#include "support/TempDirectory.h"
#include "toolkit/audio/AudioFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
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
