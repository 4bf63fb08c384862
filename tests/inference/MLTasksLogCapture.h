#pragma once

#include "runtime/Log.h"

#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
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
class MLTasksLogCapture {
public:
    MLTasksLogCapture() : sink_(std::make_shared<Sink>()) { Log::addSink(sink_); }
    ~MLTasksLogCapture() { Log::removeSink(sink_); }
    MLTasksLogCapture(const MLTasksLogCapture&) = delete;
    MLTasksLogCapture& operator=(const MLTasksLogCapture&) = delete;

    [[nodiscard]] std::vector<LogLine> lines() const { return sink_->lines(); }

    // The messages written at error level under "ml.tasks".
    [[nodiscard]] std::vector<std::string> taskErrors() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.logger == "app.kelvor.Kelvor.ml.tasks" && line.level == spdlog::level::err) {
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
