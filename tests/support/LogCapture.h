#pragma once

#include "runtime/Log.h"

#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::testing {

// One captured log line: logger name, level and message.
struct LogLine {
    std::string logger;
    spdlog::level::level_enum level;
    std::string message;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Collects every line written through Log while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) { Log::addSink(sink_); }
    ~LogCapture() { Log::removeSink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<LogLine> lines() const { return sink_->lines(); }

    // The messages written at `level` under the category ("ml.tasks").
    [[nodiscard]] std::vector<std::string> messages(std::string_view category,
                                                    spdlog::level::level_enum level) const {
        const std::string logger = std::string(Log::subsystem) + "." + std::string(category);
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.logger == logger && line.level == level) {
                out.push_back(line.message);
            }
        }
        return out;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<LogLine> lines() {
            const std::lock_guard lock(mutex_);
            return lines_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            lines_.push_back(LogLine{std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                     std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}

    private:
        std::vector<LogLine> lines_;
    };

    std::shared_ptr<Sink> sink_;
};

} // namespace kelvor::testing
