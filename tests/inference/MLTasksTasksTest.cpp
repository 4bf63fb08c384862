#include "inference/MLTasks.h"
#include "inference/MLTasksLogCapture.h"
#include "runtime/CancelledError.h"
#include "runtime/TaskContext.h"
#include "support/FakeLLMBackend.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace kelvor {
namespace {

using nlohmann::json;
using testing::FakeLLMBackend;
using testing::FakeLLMCall;
using testing::MLTasksLogCapture;

class ModelUnavailable : public Error {
public:
    ModelUnavailable() : Error("MLXBackend: model missing") {}
};

EventInput mailEvent() {
    return EventInput{"Mail", "2025-03-01T14:05:09Z", "Re: launch plan", json{{"from", "ingrid@example.com"}},
                      json{{"text", "Let's meet Friday."}}};
}

// The single model request of the last call, checked against the task catalogue.
void expectTaskRequest(const FakeLLMCall& call, const std::string& prompt, double temperature,
                       std::int64_t maxTokens) {
    ASSERT_TRUE(call.options.has_value());
    const auto& options = *call.options;
    ASSERT_EQ(options.messages.size(), 1U);
    EXPECT_EQ(options.messages[0], ChatMessage::user(prompt));
    EXPECT_EQ(options.temperature, temperature);
    EXPECT_EQ(options.maxTokens, maxTokens);
    EXPECT_TRUE(options.useHeavy);
    EXPECT_FALSE(options.tools.has_value());
    EXPECT_FALSE(options.thinking.has_value());
    EXPECT_FALSE(options.topP.has_value());
    EXPECT_FALSE(options.priority.has_value());
    EXPECT_EQ(options.session, nullptr);
}

// ---- the request each task makes ----

struct RequestCase {
    const char* name;
    std::function<void(LLMBackend&)> run;
    std::function<std::string()> prompt;
    double temperature;
    std::int64_t maxTokens;
    FakeLLMCall::Kind kind = FakeLLMCall::Kind::generate;

    friend void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<DailySummaryInput> kWeek = {{"Mon", "Gym."}, {"Tue", "Exam."}};

std::vector<RequestCase> requestCases() {
    return {
        {"triage", [](LLMBackend& b) { MLTasks::processEventForBatch(b, mailEvent(), "so far", "Sat"); },
         [] { return MLTasks::processEventPrompt(mailEvent(), "so far", "Sat"); }, 0.0, 1024},
        {"extract", [](LLMBackend& b) { MLTasks::extractEntitiesFromEvent(b, mailEvent(), "profile"); },
         [] { return MLTasks::entityExtractionPrompt(mailEvent(), "profile"); }, 0.0, 2048},
        {"merge",
         [](LLMBackend& b) { MLTasks::mergeEntityDescription(b, "person", "ingrid", "A", "B", "P"); },
         [] { return MLTasks::mergeEntityDescriptionPrompt("person", "ingrid", "A", "B", "P"); }, 0.3, 1024},
        {"rolling",
         [](LLMBackend& b) { MLTasks::updateRollingMeetingSummary(b, " notes\n", "[others] hi", "P"); },
         [] { return MLTasks::rollingSummaryPrompt("notes", "[others] hi", "P"); }, 0.2, 2048},
        {"rollingStream",
         [](LLMBackend& b) {
             MLTasks::streamRollingMeetingSummary(b, " \n", "[others] hi", "P", nullptr, "p1");
         },
         [] { return MLTasks::rollingSummaryPrompt("", "[others] hi", "P"); }, 0.2, 2048,
         FakeLLMCall::Kind::streamGenerate},
        {"finalStream",
         [](LLMBackend& b) {
             MLTasks::streamFinalizeMeetingSummary(b, "\nnotes ", "", "P", std::string("mine"), nullptr,
                                                   "p1");
         },
         [] { return MLTasks::finalizeMeetingSummaryPrompt("notes", "", std::string("mine"), "P"); }, 0.3,
         4096, FakeLLMCall::Kind::streamGenerate},
        {"structure",
         [](LLMBackend& b) {
             try {
                 MLTasks::extractMeetingStructure(b, "We met.", "P", std::nullopt);
             } catch (const MLTasksError&) {
             }
         },
         [] { return MLTasks::meetingStructurePrompt("We met.", std::nullopt, "P"); }, 0.2, 4096},
        {"title", [](LLMBackend& b) { MLTasks::generateChatTitle(b, "Hi", "Hello"); },
         [] { return MLTasks::chatTitlePrompt("Hi", "Hello"); }, 0.3, 24},
        {"brief", [](LLMBackend& b) { MLTasks::generateMorningBrief(b, "Mon", "cal", "ctx"); },
         [] { return MLTasks::morningBriefPrompt("Mon", "cal", "ctx"); }, 0.7, 4096},
        {"weekly", [](LLMBackend& b) { MLTasks::generateWeeklySummary(b, "a", "b", kWeek); },
         [] { return MLTasks::weeklySummaryPrompt("a", "b", kWeek); }, 0.7, 4096},
        {"profile", [](LLMBackend& b) { MLTasks::updateUserProfile(b, "old", "week"); },
         [] { return MLTasks::userProfilePrompt("old", "week"); }, 0.5, 2048},
    };
}

class MLTasksRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(MLTasksRequestTest, SendsOneUserMessageToTheHeavyModelAtTheCallersPriority) {
    FakeLLMBackend backend;
    withInferencePriority(InferencePriority::interactive, [&] { GetParam().run(backend); });
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].kind, GetParam().kind);
    EXPECT_EQ(calls[0].priority, InferencePriority::interactive);
    expectTaskRequest(calls[0], GetParam().prompt(), GetParam().temperature, GetParam().maxTokens);
}

INSTANTIATE_TEST_SUITE_P(Tasks, MLTasksRequestTest, ::testing::ValuesIn(requestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failed model calls ----

TEST(MLTasksFailureTest, TasksThatNeverFailFallBackAndLogTheTaskName) {
    FakeLLMBackend backend;
    backend.failCalls(std::make_exception_ptr(ModelUnavailable()));
    MLTasksLogCapture log;

    EXPECT_EQ(MLTasks::mergeEntityDescription(backend, "person", "ingrid", "A", "B", ""), "A B");
    EXPECT_EQ(MLTasks::mergeEntityDescription(backend, "person", "ingrid", "", " B\n", ""), "B");
    EXPECT_EQ(MLTasks::generateChatTitle(backend, "Hi", "Hello"), std::nullopt);
    EXPECT_EQ(MLTasks::generateMorningBrief(backend, "Mon", "", "the day"), "the day");
    EXPECT_EQ(MLTasks::generateMorningBrief(backend, "Mon", "", ""), "No summary available.");
    EXPECT_EQ(MLTasks::generateWeeklySummary(backend, "a", "b", kWeek),
              "--- Mon ---\nGym.\n\n--- Tue ---\nExam.");
    EXPECT_EQ(MLTasks::generateWeeklySummary(backend, "a", "b", {}), "No weekly summary available.");
    EXPECT_EQ(MLTasks::updateUserProfile(backend, "Likes tea.", "week"), "Likes tea.");

    EXPECT_EQ(log.taskErrors(), (std::vector<std::string>{
                                    "ml task failed: merge_entity_description",
                                    "ml task failed: merge_entity_description",
                                    "ml task failed: generate_chat_title",
                                    "ml task failed: generate_morning_brief",
                                    "ml task failed: generate_morning_brief",
                                    "ml task failed: generate_weekly_summary",
                                    "ml task failed: generate_weekly_summary",
                                    "ml task failed: update_user_profile",
                                }));
}

// An empty triage or entity list would be filed as the model's answer; a failed
// call must reach the pipeline as a failure instead.
TEST(MLTasksFailureTest, EventTasksLogAndRethrowTheBackendsError) {
    FakeLLMBackend backend;
    backend.failCalls(std::make_exception_ptr(ModelUnavailable()));
    MLTasksLogCapture log;

    EXPECT_THROW(MLTasks::processEventForBatch(backend, mailEvent(), "", ""), ModelUnavailable);
    EXPECT_THROW(MLTasks::extractEntitiesFromEvent(backend, mailEvent(), ""), ModelUnavailable);

    EXPECT_EQ(log.taskErrors(), (std::vector<std::string>{
                                    "ml task failed: process_event_for_batch",
                                    "ml task failed: extract_entities_from_event",
                                }));
}

TEST(MLTasksFailureTest, MeetingTasksLogAndRethrowTheBackendsError) {
    FakeLLMBackend backend;
    backend.failCalls(std::make_exception_ptr(ModelUnavailable()));
    MLTasksLogCapture log;

    EXPECT_THROW(MLTasks::updateRollingMeetingSummary(backend, "n", "t", ""), ModelUnavailable);
    EXPECT_THROW(MLTasks::streamRollingMeetingSummary(backend, "n", "t", "", nullptr, "p"), ModelUnavailable);
    EXPECT_THROW(MLTasks::streamFinalizeMeetingSummary(backend, "n", "t", "", std::nullopt, nullptr, "p"),
                 ModelUnavailable);
    EXPECT_THROW(MLTasks::extractMeetingStructure(backend, "s", "", std::nullopt), ModelUnavailable);

    EXPECT_EQ(log.taskErrors(), (std::vector<std::string>{
                                    "ml task failed: update_rolling_meeting_summary",
                                    "ml task failed: stream_rolling_meeting_summary",
                                    "ml task failed: stream_finalize_meeting_summary",
                                    "ml task failed: extract_meeting_structure",
                                }));
}

// A cancelled call is no answer: it must not turn into a fallback the caller would store.
TEST(MLTasksFailureTest, CancellationPropagatesFromEveryTaskWithoutAFailureLine) {
    FakeLLMBackend backend;
    backend.failCalls(std::make_exception_ptr(CancelledError()));
    MLTasksLogCapture log;
    for (const auto& task : requestCases()) {
        EXPECT_THROW(task.run(backend), CancelledError) << task.name;
    }
    EXPECT_TRUE(log.taskErrors().empty());
}

TEST(MLTasksFailureTest, StopTokenCancelsAWaitingCall) {
    FakeLLMBackend backend;
    backend.blockCalls();
    std::stop_source stop;
    std::thread canceller([&] {
        backend.awaitBlockedCalls(1);
        stop.request_stop();
    });
    EXPECT_THROW(MLTasks::updateUserProfile(backend, "Likes tea.", "week", stop.get_token()), CancelledError);
    canceller.join();
}

TEST(MLTasksFailureTest, ConcurrentCallersShareTheBackendAndTheLogger) {
    FakeLLMBackend backend;
    backend.failCalls(std::make_exception_ptr(ModelUnavailable()));
    MLTasksLogCapture log;
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            EXPECT_EQ(MLTasks::generateChatTitle(backend, "a", "b"), std::nullopt);
            EXPECT_EQ(MLTasks::updateUserProfile(backend, "kept", "week"), "kept");
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(log.taskErrors().size(), 8U);
    EXPECT_EQ(backend.calls(FakeLLMCall::Kind::generate).size(), 8U);
}

// ---- replies ----

TEST(MLTasksReplyTest, TriageAndExtractionReadTheModelsJSON) {
    FakeLLMBackend backend;
    backend.scriptReply(
        "Sure:\n```json\n{\"action\": \"update\", \"new_content\": \"Launch moved to Friday.\"}\n```");
    backend.scriptReply(R"({"entities": [{"type": "person", "name": "Ingrid", "aliases": ["Ing"]}]})");
    EXPECT_EQ(MLTasks::processEventForBatch(backend, mailEvent(), "", ""),
              (ProcessEventResult{ProcessEventResult::Action::update, "Launch moved to Friday."}));
    const std::vector<ExtractedEntity> expected = {{"person", "Ingrid", "", {"Ing"}}};
    EXPECT_EQ(MLTasks::extractEntitiesFromEvent(backend, mailEvent(), "").entities, expected);
}

TEST(MLTasksReplyTest, AbsentContentCountsAsEmpty) {
    FakeLLMBackend backend;
    backend.setDefaultReply(LLMResponse{});
    MLTasksLogCapture log;
    EXPECT_EQ(MLTasks::processEventForBatch(backend, mailEvent(), "", ""), ProcessEventResult{});
    EXPECT_TRUE(MLTasks::extractEntitiesFromEvent(backend, mailEvent(), "").entities.empty());
    EXPECT_EQ(MLTasks::generateChatTitle(backend, "a", "b"), std::nullopt);
    EXPECT_TRUE(log.taskErrors().empty());
    EXPECT_THROW(MLTasks::extractMeetingStructure(backend, "s", "", std::nullopt), MLTasksError);
}

TEST(MLTasksReplyTest, MergeTrimsTheAnswerAndKeepsTheJoinForABlankOne) {
    FakeLLMBackend backend;
    backend.scriptReply("\n\n  Colleague planning the launch.\n\n");
    backend.scriptReply(" \n\n ");
    EXPECT_EQ(MLTasks::mergeEntityDescription(backend, "person", "ingrid", "Colleague.", "Launch.", ""),
              "Colleague planning the launch.");
    EXPECT_EQ(MLTasks::mergeEntityDescription(backend, "person", "ingrid", "Colleague.", "Launch.", ""),
              "Colleague. Launch.");
}

TEST(MLTasksReplyTest, ChatTitleIsCleaned) {
    FakeLLMBackend backend;
    backend.scriptReply("<think>naming it</think>");
    backend.scriptReply("\"Baking bread at home.\"");
    EXPECT_EQ(MLTasks::generateChatTitle(backend, "a", "b"), std::nullopt);
    EXPECT_EQ(MLTasks::generateChatTitle(backend, "a", "b"), "Baking bread at home");
}

// Blank answers never replace the stored brief, summary or profile with "".
TEST(MLTasksReplyTest, BlankBatchAnswersKeepTheirFallback) {
    FakeLLMBackend backend;
    backend.setDefaultReply(LLMResponse{std::string(" \n\n  "), {}, std::nullopt});
    MLTasksLogCapture log;
    EXPECT_EQ(MLTasks::generateMorningBrief(backend, "Mon", "", "the day"), "the day");
    EXPECT_EQ(MLTasks::generateMorningBrief(backend, "Mon", "", ""), "No summary available.");
    EXPECT_EQ(MLTasks::generateWeeklySummary(backend, "a", "b", kWeek),
              "--- Mon ---\nGym.\n\n--- Tue ---\nExam.");
    EXPECT_EQ(MLTasks::generateWeeklySummary(backend, "a", "b", {}), "No weekly summary available.");
    EXPECT_EQ(MLTasks::updateUserProfile(backend, "Likes tea.", "week"), "Likes tea.");
    EXPECT_EQ(MLTasks::updateUserProfile(backend, "", "week"), "");
    EXPECT_TRUE(log.taskErrors().empty());
}

TEST(MLTasksReplyTest, BatchAnswersAreTrimmed) {
    FakeLLMBackend backend;
    backend.setDefaultReply(LLMResponse{std::string("\n Good morning! \n"), {}, std::nullopt});
    EXPECT_EQ(MLTasks::generateMorningBrief(backend, "Mon", "", ""), "Good morning!");
    EXPECT_EQ(MLTasks::generateWeeklySummary(backend, "a", "b", {}), "Good morning!");
    EXPECT_EQ(MLTasks::updateUserProfile(backend, "old", "week"), "Good morning!");
}

TEST(MLTasksReplyTest, MeetingStructureReadsTheNote) {
    FakeLLMBackend backend;
    backend.scriptReply(
        R"({"title": "Launch Sync", "decisions": ["Ship Friday"], "action_items": [], "people": []})");
    const auto state = MLTasks::extractMeetingStructure(backend, "We met.", "", std::nullopt);
    EXPECT_EQ(state.title, "Launch Sync");
    EXPECT_EQ(state.decisions, std::vector<json>{json("Ship Friday")});
}

// ---- meeting summaries ----

TEST(MLTasksMeetingSummaryTest, RollingUpdateKeepsTheTrimmedNotesForABlankAnswer) {
    FakeLLMBackend backend;
    backend.scriptReply("\n\n");
    backend.scriptReply(" New notes.\n");
    EXPECT_EQ(MLTasks::updateRollingMeetingSummary(backend, "\n Old notes. \n", "t", ""), "Old notes.");
    EXPECT_EQ(MLTasks::updateRollingMeetingSummary(backend, "Old notes.", "t", ""), "New notes.");
}

struct Partial {
    std::string pipelineID;
    std::string text;
    bool done;
    friend bool operator==(const Partial&, const Partial&) = default;
};

TEST(MLTasksMeetingSummaryTest, StreamHandsTheWholeTextSoFarToTheHandlerInOrder) {
    FakeLLMBackend backend;
    backend.scriptStream(std::vector<std::string>{"A", "B", "C"});
    std::vector<Partial> partials;
    const auto result = MLTasks::streamRollingMeetingSummary(
        backend, "old", "t", "",
        [&](const std::string& id, const std::string& text, bool done) {
            partials.push_back({id, text, done});
        },
        "pipe-1");
    EXPECT_EQ(result, "ABC");
    EXPECT_EQ(partials, (std::vector<Partial>{
                            {"pipe-1", "A", false}, {"pipe-1", "AB", false}, {"pipe-1", "ABC", false}}));
}

TEST(MLTasksMeetingSummaryTest, StreamWithoutHandlerReturnsTheSameText) {
    FakeLLMBackend backend;
    backend.scriptStream(std::vector<std::string>{"\n A", "B", "C \n"});
    EXPECT_EQ(MLTasks::streamRollingMeetingSummary(backend, "old", "t", "", nullptr, "p"), "ABC");
}

TEST(MLTasksMeetingSummaryTest, BlankStreamReturnsTheTrimmedNotes) {
    FakeLLMBackend backend;
    backend.scriptStream(std::vector<std::string>{" ", "\n"});
    EXPECT_EQ(MLTasks::streamFinalizeMeetingSummary(backend, "\n- Ship Friday.\n", "", "", std::nullopt,
                                                    nullptr, "p"),
              "- Ship Friday.");
    EXPECT_EQ(MLTasks::streamRollingMeetingSummary(backend, " notes ", "", "", nullptr, "p"), "notes");
}

TEST(MLTasksMeetingSummaryTest, StreamFailingAfterTwoPiecesDeliversThemLogsOnceAndRethrows) {
    FakeLLMBackend backend;
    backend.scriptStream(
        testing::FakeStreamScript{{"Sum", "mary"}, std::make_exception_ptr(ModelUnavailable())});
    MLTasksLogCapture log;
    std::vector<std::string> texts;
    EXPECT_THROW(MLTasks::streamFinalizeMeetingSummary(
                     backend, "notes", "", "", std::nullopt,
                     [&](const std::string&, const std::string& text, bool) { texts.push_back(text); }, "p"),
                 ModelUnavailable);
    EXPECT_EQ(texts, (std::vector<std::string>{"Sum", "Summary"}));
    EXPECT_EQ(log.taskErrors(), std::vector<std::string>{"ml task failed: stream_finalize_meeting_summary"});
}

TEST(MLTasksMeetingSummaryTest, StoppedStreamThrowsCancelledWithoutCallingTheHandler) {
    FakeLLMBackend backend;
    backend.scriptStream(std::vector<std::string>{"A", "B"});
    std::stop_source stop;
    stop.request_stop();
    MLTasksLogCapture log;
    int calls = 0;
    EXPECT_THROW(MLTasks::streamRollingMeetingSummary(
                     backend, "notes", "t", "",
                     [&](const std::string&, const std::string&, bool) { ++calls; }, "p", stop.get_token()),
                 CancelledError);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.taskErrors().empty());
}

} // namespace
} // namespace kelvor
