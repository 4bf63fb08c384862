#include "meetings/MeetingProcessingFixture.h"
#include "meetings/diarization/MeetingDiarizer.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "util/Text.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// An engine that reports fixed speaker spans (in seconds).
class SpanEngine final : public SpeakerDiarizationEngine {
public:
    explicit SpanEngine(std::vector<DiarizationSegment> segments) : segments_(std::move(segments)) {}
    std::vector<DiarizationSegment> diarize(std::span<const float>) override { return segments_; }
    void unload() override {}

private:
    std::vector<DiarizationSegment> segments_;
};

const char* const structureReply = R"({"title":"Budget review","decisions":["Ship in May"],)"
                                   R"("action_items":[{"owner":"Ana","task":"Send the plan"}]})";

class MeetingFinalizationTest : public MeetingProcessingFixture {
protected:
    MeetingFinalizationTest() {
        summarizer.setStreamHandler([this](const std::string& id, const std::string& text, bool done) {
            const std::lock_guard lock(mutex);
            streamed.push_back({id, text, done});
        });
        summarizer.setFinalizeHandler(
            [this](const MeetingFinalizeResult& result, const std::optional<std::string>& sessionID) {
                const std::lock_guard lock(mutex);
                reported.emplace_back(result, sessionID);
            });
    }

    std::string summarizing(const std::optional<std::string>& rolling,
                            const nlohmann::json& metadata = nullptr) {
        const std::string id = pipelineIn("summarizing", metadata);
        if (rolling) {
            db->run("UPDATE meeting_pipeline SET rolling_summary = ? WHERE id = ?", {*rolling, id});
        }
        return id;
    }

    void addSegment(const std::string& id, const std::string& lane, std::int64_t start, std::int64_t end,
                    const std::string& status = "pending_summary") {
        repo->insertTranscriptSegments(id, {{{"lane", lane},
                                             {"start_ms", start},
                                             {"end_ms", end},
                                             {"text", lane + " words"},
                                             {"status", status}}});
    }

    std::shared_ptr<MeetingDiarizer> diarizer = std::make_shared<MeetingDiarizer>(
        nullptr, false, [this](const MeetingDiarizer::EngineConfiguration&) {
            ++enginesMade;
            return std::make_unique<SpanEngine>(engineSegments);
        });
    MeetingRollingSummarizer summarizer{{repository, backend, diarizer, tracks, 180000, 210.0}};
    std::vector<DiarizationSegment> engineSegments;
    int enginesMade = 0;
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::string, bool>> streamed;
    std::vector<std::pair<MeetingFinalizeResult, std::optional<std::string>>> reported;
};

TEST_F(MeetingFinalizationTest, PipelineNotSummarizing) {
    const std::string id = pipelineIn("transcribing", {{"session_id", "S1"}});
    const auto result = summarizer.finalize(id);
    EXPECT_EQ(result, (MeetingFinalizeResult{id, false, std::nullopt, 0, "not_summarizing"}));
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_FALSE(reported[0].second);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "transcribing");
    EXPECT_TRUE(backend->calls().empty());
}

TEST_F(MeetingFinalizationTest, RollingSummaryStandsAndTheNoteIsWrittenWithSpeakers) {
    const std::string id = summarizing("  Rolling notes. \n", {{"session_id", "S7"}});
    addSegment(id, "them", 0, 6000, "folded");
    addSegment(id, "them", 6000, 12000, "folded");
    addSegment(id, "me", 12000, 13000, "folded");
    tracks->writeDiarizationTrackSamples(id, 0, std::vector<float>(16000 * 12, 0.1F));
    engineSegments = {{0.0F, 3.0F, {1}}, {3.0F, 6.0F, {0}}, {6.0F, 8.0F, {0}}, {8.0F, 12.0F, {1}}};
    backend->scriptReply(structureReply);
    const auto result = summarizer.finalize(id);
    EXPECT_EQ(result, (MeetingFinalizeResult{id, true, id, 0, std::nullopt}));
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_EQ(reported[0].second, "S7");
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::streamGenerate).empty()); // the rolling summary stands
    const auto note = repo->meetingNote(id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->summary, "Rolling notes.");
    EXPECT_EQ(note->title, "Budget review");
    EXPECT_EQ(note->structured["decisions"], nlohmann::json::array({"Ship in May"}));
    const auto lines = repo->meetingTranscript(id);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].speaker, 0); // 3 s each: the lower number
    EXPECT_EQ(lines[1].speaker, 1); // 2 s against 4 s
    EXPECT_FALSE(lines[2].speaker); // "me" never gets one
    EXPECT_FALSE(tracks->readDiarizationTrack(id));
    EXPECT_FALSE(diarizer->isLoaded());
    EXPECT_FALSE(repo->meetingPipeline(id));
    EXPECT_EQ(count("vec_meeting_notes"), 1);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::unloadHeavyModel).size(), 1U);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::unloadEmbeddingModel).size(), 1U);
    const auto extraction = backend->calls(FakeLLMCall::Kind::generate);
    ASSERT_EQ(extraction.size(), 1U);
    EXPECT_EQ(extraction[0].priority, InferencePriority::background);
    EXPECT_EQ(extraction[0].modelKeepAliveOverride, 210.0);
    // A second finalisation finds nothing to do.
    EXPECT_EQ(summarizer.finalize(id).reason, "not_summarizing");
}

TEST_F(MeetingFinalizationTest, PendingTranscriptIsSummarisedAndCounted) {
    const std::string id = summarizing("Earlier.");
    addSegment(id, "them", 0, 1000);
    addSegment(id, "me", 1000, 2000);
    backend->scriptStream({"Final ", "summary."});
    backend->scriptReply(structureReply);
    const auto result = summarizer.finalize(id);
    EXPECT_TRUE(result.finalized);
    EXPECT_EQ(result.segmentsFolded, 2);
    EXPECT_EQ(repo->meetingNote(id)->summary, "Final summary.");
    ASSERT_FALSE(streamed.empty());
    EXPECT_EQ(streamed.back(), std::make_tuple(id, std::string("Final summary."), true));
    EXPECT_EQ(repo->meetingTranscript(id).size(), 2U); // no track: written without speakers
}

TEST_F(MeetingFinalizationTest, WhitespaceFinalSummaryKeepsTheRollingOne) {
    const std::string id = summarizing(" Rolling. ");
    addSegment(id, "them", 0, 1000);
    backend->scriptStream({" ", "\n\t"});
    backend->scriptReply(structureReply);
    EXPECT_TRUE(summarizer.finalize(id).finalized);
    EXPECT_EQ(repo->meetingNote(id)->summary, "Rolling.");
}

TEST_F(MeetingFinalizationTest, NotesAloneMakeTheFinalSummary) {
    const std::string id = summarizing(std::nullopt, {{"notes_md", "- agreed on May"}});
    backend->scriptStream({"From the notes."});
    backend->scriptReply(structureReply);
    EXPECT_TRUE(summarizer.finalize(id).finalized);
    const auto streams = backend->calls(FakeLLMCall::Kind::streamGenerate);
    ASSERT_EQ(streams.size(), 1U);
    EXPECT_NE(streams[0].options->messages.at(0).content.find("- agreed on May"), std::string::npos);
    EXPECT_EQ(repo->meetingNote(id)->summary, "From the notes.");
}

TEST_F(MeetingFinalizationTest, NothingCapturedGivesTheFixedSummaryWithoutModels) {
    const std::string id = summarizing(std::nullopt, {{"notes_md", "   "}});
    const auto result = summarizer.finalize(id);
    EXPECT_TRUE(result.finalized);
    const auto note = repo->meetingNote(id);
    EXPECT_EQ(note->summary, "No durable content was captured for this meeting.");
    EXPECT_EQ(note->structured["decisions"], nlohmann::json::array());
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::generate).empty());
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::streamGenerate).empty());
    ASSERT_EQ(streamed.size(), 1U);
    EXPECT_EQ(streamed[0],
              std::make_tuple(id, std::string("No durable content was captured for this meeting."), true));
}

TEST_F(MeetingFinalizationTest, FinalSummaryFailureKeepsThePipelineForALaterTry) {
    const std::string id = summarizing(std::nullopt);
    addSegment(id, "them", 0, 1000);
    tracks->writeDiarizationTrackSamples(id, 0, std::vector<float>(16000, 0.1F));
    backend->scriptStream(
        FakeStreamScript{{"half"}, std::make_exception_ptr(std::runtime_error("stream broke"))});
    const auto failed = summarizer.finalize(id);
    EXPECT_EQ(failed, (MeetingFinalizeResult{id, false, std::nullopt, 0, "fold_failure: stream broke"}));
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
    EXPECT_EQ(repo->countTranscriptSegments(id, std::vector<std::string>{"pending_summary"}), 1);
    EXPECT_TRUE(tracks->readDiarizationTrack(id)); // kept
    EXPECT_EQ(enginesMade, 0);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::unloadHeavyModel).size(), 1U);
    backend->scriptStream({"Recovered."});
    backend->scriptReply(structureReply);
    EXPECT_TRUE(summarizer.finalize(id).finalized);
}

TEST_F(MeetingFinalizationTest, ExtractionFailuresMarkThePipelineFailed) {
    const std::string longText(2500, 'x');
    struct Case {
        std::function<void(const std::string& id)> arrange;
        std::string description;
    };
    const std::vector<Case> cases{
        {[&](const std::string&) {
             backend->failCalls(std::make_exception_ptr(std::runtime_error(longText)));
         },
         longText},
        {[&](const std::string& id) {
             backend->scriptReply(structureReply);
             repo->addAudioChunk(id, "me", 0, 1000, "/nowhere.wav", "pending");
         },
         "meeting cannot be finalized while pending audio chunks remain"},
    };
    for (const Case& c : cases) {
        const std::string id = summarizing("Rolling.");
        addSegment(id, "them", 0, 1000, "folded");
        c.arrange(id);
        const auto result = summarizer.finalize(id);
        backend->clearFailure();
        EXPECT_FALSE(result.finalized);
        EXPECT_FALSE(result.meetingID);
        EXPECT_EQ(result.segmentsFolded, 0);
        EXPECT_EQ(result.reason, "extraction_failure: " + c.description);
        const auto pipeline = repo->meetingPipeline(id);
        ASSERT_TRUE(pipeline);
        EXPECT_EQ(pipeline->status, "failed");
        EXPECT_EQ(pipeline->lastError, std::string(graphemePrefix(c.description, 2000)));
        EXPECT_EQ(pipeline->rollingSummary, "Rolling.");
        EXPECT_FALSE(repo->meetingNote(id));
    }
}

TEST_F(MeetingFinalizationTest, CancelledFinalisationLeavesThePipelineSummarizing) {
    const std::string id = summarizing("Rolling.");
    std::stop_source stop;
    stop.request_stop();
    const auto result = summarizer.finalize(id, stop.get_token());
    EXPECT_FALSE(result.finalized);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
    EXPECT_FALSE(repo->meetingPipeline(id)->lastError);
    backend->scriptReply(structureReply);
    EXPECT_TRUE(summarizer.finalize(id).finalized); // the next launch's catch-up finishes it
}

TEST_F(MeetingFinalizationTest, StopCancelsOwnedFinalisations) {
    const std::string id = summarizing(std::nullopt);
    addSegment(id, "them", 0, 1000);
    backend->blockCalls();
    summarizer.startFinalize(id);
    backend->awaitBlockedCalls(1);
    summarizer.stop();
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_FALSE(reported[0].first.finalized);
    summarizer.startFinalize(id); // after stop: nothing starts
    summarizer.awaitFinalizations();
    EXPECT_EQ(reported.size(), 1U);
}

TEST_F(MeetingFinalizationTest, AMeetingAnnouncedReadyTwiceIsFinalisedOnceAndReportedOnce) {
    const std::string id = summarizing("One.", {{"session_id", "S3"}});
    LLMResponse reply;
    reply.content = structureReply;
    backend->setDefaultReply(reply);
    backend->blockCalls();
    summarizer.startFinalize(id);
    backend->awaitBlockedCalls(1);
    summarizer.startFinalize(id); // the other announcement, while the first is at the model
    backend->releaseCalls();
    summarizer.awaitFinalizations();
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_TRUE(reported[0].first.finalized);
    EXPECT_EQ(reported[0].second, "S3");
    EXPECT_TRUE(repo->meetingNote(id));
    // Once it has ended, a late announcement finds nothing to do.
    summarizer.startFinalize(id);
    summarizer.awaitFinalizations();
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_EQ(reported[1].first.reason, "not_summarizing");
}

TEST_F(MeetingFinalizationTest, OwnedFinalisationsRunToTheirEnd) {
    const std::string first = summarizing("One.");
    const std::string second = summarizing("Two.");
    LLMResponse reply;
    reply.content = structureReply;
    backend->setDefaultReply(reply);
    summarizer.startFinalize(first);
    summarizer.startFinalize(second);
    summarizer.awaitFinalizations();
    EXPECT_TRUE(repo->meetingNote(first));
    EXPECT_TRUE(repo->meetingNote(second));
}

} // namespace
} // namespace kelvor::testing
