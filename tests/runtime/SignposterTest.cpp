#include "runtime/Signposter.h"

#include "runtime/Log.h"

#include <chrono>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace kelvor {
namespace {

using namespace std::chrono_literals;

class CapturedLog : public ::testing::Test {
protected:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);

    void SetUp() override {
        Log::addSink(sink);
        sink->set_pattern("%n|%l|%v");
        Log::setLevel(spdlog::level::debug);
    }
    void TearDown() override {
        Log::setLevel(spdlog::level::info);
        Log::removeSink(sink);
    }

    std::vector<std::string> lines() const {
        auto formatted = sink->last_formatted();
        for (auto& line : formatted) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return formatted;
    }
};

TEST_F(CapturedLog, CategoryLoggersAreNamedUnderTheSubsystem) {
    const auto logger = Log::category("ml.tasks");
    EXPECT_EQ(logger->name(), "app.kelvor.Kelvor.ml.tasks");
    EXPECT_EQ(Log::category("ml.tasks"), logger);
    logger->error("ml task failed: chat_title");
    EXPECT_EQ(lines(),
              std::vector<std::string>{"app.kelvor.Kelvor.ml.tasks|error|ml task failed: chat_title"});
}

TEST_F(CapturedLog, SignpostIntervalsAreTimedDebugEvents) {
    auto clock = std::make_shared<ManualClock>();
    const Signposter signposter("perf.inference", clock);
    {
        auto interval = signposter.beginInterval("generate");
        clock->advance(1500us);
        signposter.emitEvent("first token");
    }
    const auto written = lines();
    ASSERT_EQ(written.size(), 3U);
    EXPECT_TRUE(written[0].starts_with("app.kelvor.Kelvor.perf.inference|debug|begin generate #"))
        << written[0];
    EXPECT_EQ(written[1], "app.kelvor.Kelvor.perf.inference|debug|event first token");
    EXPECT_TRUE(written[2].starts_with("app.kelvor.Kelvor.perf.inference|debug|end generate #"))
        << written[2];
    EXPECT_TRUE(written[2].ends_with(" 1.500 ms")) << written[2];
}

TEST_F(CapturedLog, IntervalEndsOnceAndNothingIsWrittenBelowTheLevel) {
    auto clock = std::make_shared<ManualClock>();
    const Signposter signposter("perf.ui", clock);
    auto interval = signposter.beginInterval("render");
    interval.end();
    interval.end();
    EXPECT_EQ(lines().size(), 2U);

    Log::setLevel(spdlog::level::info);
    signposter.emitEvent("hidden");
    EXPECT_EQ(lines().size(), 2U);
}

TEST_F(CapturedLog, MessagesAreBuiltOnlyWhileSignpostsAreRecorded) {
    const Signposter signposter("perf.ui", std::make_shared<ManualClock>());
    int built = 0;
    const auto message = [&] {
        ++built;
        return std::string("chars=12");
    };
    {
        EXPECT_TRUE(signposter.isRecording());
        auto interval = signposter.beginInterval("ui.markdownRender", message);
        interval.end(message);
        signposter.emitEvent("ui.applyDraft", message);
    }
    EXPECT_EQ(built, 3);
    EXPECT_TRUE(lines().back().ends_with("event ui.applyDraft chars=12")) << lines().back();

    Log::setLevel(spdlog::level::info);
    EXPECT_FALSE(signposter.isRecording());
    {
        auto interval = signposter.beginInterval("ui.markdownRender", message);
        interval.end(message);
        signposter.emitEvent("ui.applyDraft", message);
    }
    EXPECT_EQ(built, 3);
}

} // namespace
} // namespace kelvor
