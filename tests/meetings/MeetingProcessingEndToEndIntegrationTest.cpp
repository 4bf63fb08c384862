#include "meetings/EspeakConversation.h"
#include "meetings/MeetingProcessingFixture.h"
#include "meetings/diarization/MeetingDiarizer.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "meetings/transcription/MeetingTranscriptionRuntime.h"
#include "memory/MemoryService.h"

#include <gtest/gtest.h>
#include <set>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t chunkMS = 2000;
constexpr std::size_t chunkSamples = 32000;

// A recorded meeting run through transcription, diarisation and finalisation,
// wired the way the backend's start-up wires the pieces.
class MeetingProcessingEndToEnd : public MeetingProcessingFixture {
protected:
    MeetingProcessingEndToEnd() {
        // One segment per chunk, covering the chunk, named after it.
        speech->setScript([](const std::string& path, const std::string& lane, std::int64_t startMS) {
            const std::string text = "chunk " + fs::path(path).stem().string();
            return SpeechTranscriptionResult{
                "scripted-speech",
                {{lane, startMS, startMS + chunkMS, text, "scripted-speech", -20.0}},
                text};
        });
        MeetingTranscriptionRuntime::Configuration runtimeConfiguration;
        runtimeConfiguration.repository = repository;
        runtimeConfiguration.speechBackend = speech;
        runtimeConfiguration.tracks = tracks;
        runtimeConfiguration.onPipelineReady = [this](const MeetingPipeline& p) {
            summarizer->startFinalize(p.id);
        };
        runtimeConfiguration.onDrained = [this] { summarizer->wake(); };
        runtimeConfiguration.clock = clock;
        summarizer = std::make_unique<MeetingRollingSummarizer>(MeetingRollingSummarizer::Configuration{
            repository, backend, std::make_shared<MeetingDiarizer>(nullptr, true), tracks, 180000, 210.0});
        runtime = std::make_unique<MeetingTranscriptionRuntime>(std::move(runtimeConfiguration));
        MemoryService::Hooks hooks;
        hooks.meetingTranscriptionNotifier = [this] { runtime->wake(); };
        service = std::make_unique<MemoryService>(repository, backend, hooks, clock, artifacts);
        service->setOnMeetingReady([this](const MeetingPipeline& p) { summarizer->startFinalize(p.id); });
        summarizer->setFinalizeHandler(
            [this](const MeetingFinalizeResult& result, const std::optional<std::string>&) {
                const std::lock_guard lock(mutex);
                results.push_back(result);
            });
    }

    ~MeetingProcessingEndToEnd() override {
        runtime->stop();
        summarizer->stop();
    }

    std::shared_ptr<ScriptedSpeechBackend> speech = std::make_shared<ScriptedSpeechBackend>();
    std::shared_ptr<MeetingArtifacts> artifacts = std::make_shared<MeetingArtifacts>(
        MeetingArtifacts::Locations{files.path() / "capture", trackFolder.path() / "tracks"});
    std::unique_ptr<MeetingRollingSummarizer> summarizer;
    std::unique_ptr<MeetingTranscriptionRuntime> runtime;
    std::unique_ptr<MemoryService> service;
    std::mutex mutex;
    std::vector<MeetingFinalizeResult> results;
};

TEST_F(MeetingProcessingEndToEnd, RecordedMeetingBecomesANoteWithTwoNumberedSpeakers) {
    const TempDirectory voices;
    const std::vector<EspeakVoice> people{{"en+m3", 25, 150}, {"en+f4", 75, 175}};
    const auto pipeline =
        service->startMeeting(std::string("Planning"), nlohmann::json{{"session_id", "S1"}});
    const fs::path folder = artifacts->beginCapture();
    backend->scriptStream({"Final summary of the planning meeting."});
    LLMResponse structure;
    structure.content = R"({"title":"Planning","decisions":["Launch in May"]})";
    backend->setDefaultReply(structure);

    // Turns of two chunks each; the other side alternates between the two voices.
    std::vector<std::string> chunkPaths;
    std::int64_t at = 0;
    for (std::size_t turn = 0; turn < 8; ++turn) {
        std::vector<float> audio = speak(people[turn % 2], conversationSentences()[turn], voices.path());
        audio.resize(2 * chunkSamples, 0.0F); // at most four seconds, silence after
        for (std::size_t part = 0; part < 2; ++part) {
            const std::vector<float> samples(audio.begin() + static_cast<std::ptrdiff_t>(part * chunkSamples),
                                             audio.begin() +
                                                 static_cast<std::ptrdiff_t>((part + 1) * chunkSamples));
            for (const std::string lane : {"them", "me"}) {
                const fs::path path = folder / (lane + "-" + std::to_string(at) + ".wav");
                toolkit::writeMonoWav(path, lane == "them" ? samples : std::vector<float>(chunkSamples, 0.0F),
                                      16000);
                service->recordMeetingChunk(pipeline.id, lane, at, at + chunkMS, path.string());
                chunkPaths.push_back(path.string());
            }
            at += chunkMS;
        }
    }
    service->stopMeeting(pipeline.id, std::nullopt);
    ASSERT_TRUE(runtime->waitUntilIdle(std::chrono::seconds(120)));
    summarizer->awaitFinalizations();
    artifacts->endCapture(folder);

    ASSERT_EQ(results.size(), 1U);
    EXPECT_TRUE(results[0].finalized) << results[0].reason.value_or("");
    const auto note = repo->meetingNote(pipeline.id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->summary, "Final summary of the planning meeting.");
    const auto lines = repo->meetingTranscript(pipeline.id);
    ASSERT_EQ(lines.size(), 32U);
    std::set<std::int64_t> speakers;
    std::map<std::size_t, std::set<std::int64_t>> speakersOfTurn;
    for (const auto& line : lines) {
        if (line.lane == "me") {
            EXPECT_FALSE(line.speaker);
            continue;
        }
        ASSERT_TRUE(line.speaker) << line.startMS;
        speakers.insert(*line.speaker);
        speakersOfTurn[static_cast<std::size_t>(line.startMS / (2 * chunkMS)) % 2].insert(*line.speaker);
    }
    EXPECT_EQ(speakers.size(), 2U);
    EXPECT_EQ(speakersOfTurn[0].size(), 1U); // one voice, one number
    EXPECT_EQ(speakersOfTurn[1].size(), 1U);
    for (const auto& path : chunkPaths) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    EXPECT_FALSE(tracks->readDiarizationTrack(pipeline.id));
    EXPECT_FALSE(repo->meetingPipeline(pipeline.id));
}

} // namespace
} // namespace kelvor::testing
