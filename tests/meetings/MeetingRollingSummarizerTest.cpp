#include "meetings/summary/MeetingRollingSummarizer.h"

#include "meetings/MeetingProcessingFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace kelvor::testing {
namespace {

struct StreamCall {
    std::string pipelineID;
    std::string text;
    bool done;
    friend bool operator==(const StreamCall&, const StreamCall&) = default;
};

class MeetingRollingSummarizerTest : public MeetingProcessingFixture {
protected:
    MeetingRollingSummarizerTest() {
        summarizer.setStreamHandler([this](const std::string& id, const std::string& text, bool done) {
            const std::lock_guard lock(mutex);
            streamed.push_back({id, text, done});
        });
    }

    // Pending segments of the "them" lane at the given [start, end) pairs.
    void addSegments(const std::string& id, const std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
        std::vector<nlohmann::json> rows;
        for (const auto& [start, end] : spans) {
            rows.push_back(
                {{"lane", "them"}, {"start_ms", start}, {"end_ms", end}, {"text", "said something"}});
        }
        repo->insertTranscriptSegments(id, rows);
    }

    std::int64_t pendingOf(const std::string& id) {
        return repo->countTranscriptSegments(id, std::vector<std::string>{"pending_summary"});
    }

    MeetingRollingSummarizer summarizer{{repository, backend, nullptr, nullptr, 180000, 210.0}};
    std::mutex mutex;
    std::vector<StreamCall> streamed;
};

TEST_F(MeetingRollingSummarizerTest, FoldThresholdOnTheSpanFromFirstStartToLastEnd) {
    struct Case {
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        bool folds;
    };
    const std::vector<Case> cases{
        {{{0, 1000}, {1000, 179999}}, false},
        {{{0, 1000}, {1000, 180000}}, true},
        {{{5000, 185000}}, true},
        {{{0, 400000}, {10000, 11000}}, false}, // the last by start ends early
        {{}, false},
    };
    for (const Case& c : cases) {
        const std::string id = pipelineIn("recording");
        addSegments(id, c.spans);
        backend->scriptStream({"A summary."});
        EXPECT_EQ(summarizer.foldPipeline(id, false), c.folds);
        EXPECT_EQ(pendingOf(id), c.folds ? 0 : static_cast<std::int64_t>(c.spans.size()));
        EXPECT_EQ(repo->meetingPipeline(id)->rollingSummary.value_or(""), c.folds ? "A summary." : "");
        repo->deleteMeetingPipeline(id);
    }
    EXPECT_FALSE(summarizer.foldPipeline("no-such-pipeline", true));
}

TEST_F(MeetingRollingSummarizerTest, StreamedFoldReachesTheHandlerAndIsStored) {
    const std::string id = pipelineIn("recording");
    addSegments(id, {{0, 180000}});
    backend->scriptStream({"Hello", " world "});
    ASSERT_TRUE(summarizer.foldPipeline(id, false));
    const std::vector<StreamCall> expected{
        {id, "Hello", false}, {id, "Hello world ", false}, {id, "Hello world", true}};
    EXPECT_EQ(streamed, expected);
    const auto segments = repo->transcriptSegments(id);
    EXPECT_EQ(segments[0].status, "folded");
    EXPECT_EQ(segments[0].modelID, backend->modelDescription());
    const auto calls = backend->calls(FakeLLMCall::Kind::streamGenerate);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].priority, InferencePriority::background);
    EXPECT_EQ(calls[0].modelKeepAliveOverride, 210.0);
}

TEST_F(MeetingRollingSummarizerTest, BlankAnswerKeepsTheTrimmedSummary) {
    const std::string id = pipelineIn("recording");
    db->run("UPDATE meeting_pipeline SET rolling_summary = ? WHERE id = ?", {"  Earlier notes.\n", id});
    addSegments(id, {{0, 180000}});
    backend->scriptStream({"  ", "\n"});
    ASSERT_TRUE(summarizer.foldPipeline(id, false));
    EXPECT_EQ(repo->meetingPipeline(id)->rollingSummary, "Earlier notes.");
    EXPECT_EQ(pendingOf(id), 0);
}

TEST_F(MeetingRollingSummarizerTest, ForcedFoldOfAShortStretchStreamsNothing) {
    const std::string id = pipelineIn("recording");
    addSegments(id, {{0, 10000}});
    backend->scriptReply("Paused summary.");
    ASSERT_TRUE(summarizer.foldPipeline(id, true));
    EXPECT_EQ(repo->meetingPipeline(id)->rollingSummary, "Paused summary.");
    EXPECT_EQ(pendingOf(id), 0);
    EXPECT_TRUE(streamed.empty());
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::streamGenerate).empty());
}

TEST_F(MeetingRollingSummarizerTest, PassFoldsTheFiftyNewestRecordingPipelinesAndGoesOnAfterAFailure) {
    std::vector<std::string> ids;
    for (int i = 0; i < 51; ++i) {
        const auto started = fmt::format("2024-05-06T09:{:02d}:00Z", i);
        ids.push_back(repo->createMeetingPipeline(std::nullopt, started, "recording").id);
        addSegments(ids.back(), {{0, 180000}});
    }
    const std::string transcribing = pipelineIn("transcribing");
    addSegments(transcribing, {{0, 180000}});
    const std::string stopped = pipelineIn("stopped");
    addSegments(stopped, {{0, 180000}});
    // The newest recording pipeline is folded first; its model call fails.
    backend->scriptStream(
        FakeStreamScript{{"partial"}, std::make_exception_ptr(std::runtime_error("model died"))});
    summarizer.foldActivePipelines();
    EXPECT_EQ(pendingOf(ids[50]), 1); // failed, kept for the next pass
    for (int i = 1; i < 50; ++i) {
        EXPECT_EQ(pendingOf(ids[static_cast<std::size_t>(i)]), 0) << i;
    }
    EXPECT_EQ(pendingOf(ids[0]), 1); // the 51st newest waits
    EXPECT_EQ(pendingOf(transcribing), 0);
    EXPECT_EQ(pendingOf(stopped), 1);
}

TEST_F(MeetingRollingSummarizerTest, StopDuringAFoldLetsItFinish) {
    const std::string first = pipelineIn("recording");
    addSegments(first, {{0, 180000}});
    const std::string second = pipelineIn("recording");
    addSegments(second, {{0, 180000}});
    backend->blockCalls();
    summarizer.wake();
    backend->awaitBlockedCalls(1);
    std::thread stopper([&] { summarizer.stop(); });
    while (summarizer.isRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    backend->releaseCalls();
    stopper.join();
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::streamGenerate).size(), 1U); // no second fold began
    EXPECT_EQ(pendingOf(first) + pendingOf(second), 1);
    EXPECT_FALSE(summarizer.isRunning());
    summarizer.wake();
    EXPECT_FALSE(summarizer.isRunning());
    EXPECT_TRUE(summarizer.waitUntilIdle(std::chrono::seconds(0)));
}

TEST_F(MeetingRollingSummarizerTest, WakesDuringAPassCauseOneMorePass) {
    const std::string id = pipelineIn("recording");
    addSegments(id, {{0, 180000}});
    backend->blockCalls();
    summarizer.wake();
    backend->awaitBlockedCalls(1);
    EXPECT_TRUE(summarizer.isRunning());
    EXPECT_FALSE(summarizer.waitUntilIdle(std::chrono::seconds(0)));
    addSegments(id, {{180000, 360000}});
    for (int i = 0; i < 10; ++i) {
        summarizer.wake();
    }
    backend->releaseCalls();
    ASSERT_TRUE(summarizer.waitUntilIdle(std::chrono::seconds(60)));
    // The one extra pass folded the second stretch; nothing else ran, not even an empty pass.
    EXPECT_EQ(summarizer.completedPasses(), 2U);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::streamGenerate).size(), 2U);
    EXPECT_EQ(pendingOf(id), 0);
}

TEST_F(MeetingRollingSummarizerTest, FoldsOfOnePipelineAreSerialised) {
    const std::string id = pipelineIn("recording");
    addSegments(id, {{0, 180000}});
    backend->scriptReply("First.");
    backend->blockCalls();
    std::thread forced([&] { summarizer.foldPipeline(id, true); });
    backend->awaitBlockedCalls(1);
    bool secondFolded = true;
    std::thread looped([&] { secondFolded = summarizer.foldPipeline(id, false); });
    backend->releaseCalls();
    forced.join();
    looped.join();
    // The later fold starts after the first stored: nothing is left for it.
    EXPECT_FALSE(secondFolded);
    EXPECT_EQ(repo->meetingPipeline(id)->rollingSummary, "First.");
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::streamGenerate).empty());
}

} // namespace
} // namespace kelvor::testing
