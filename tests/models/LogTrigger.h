#pragma once

#include "runtime/Log.h"

#include <functional>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>
#include <utility>

namespace kelvor::testing {

// Calls an action on the first log line of a category whose message contains a text.
class LogTrigger : public spdlog::sinks::base_sink<std::mutex> {
public:
    LogTrigger(std::string logger, std::string contains, std::function<void()> action)
        : logger_(std::move(logger)), contains_(std::move(contains)), action_(std::move(action)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (fired_ || std::string_view(msg.logger_name.begin(), msg.logger_name.end()) != logger_ ||
            std::string_view(msg.payload.begin(), msg.payload.end()).find(contains_) ==
                std::string_view::npos) {
            return;
        }
        fired_ = true;
        action_();
    }
    void flush_() override {}

private:
    std::string logger_;
    std::string contains_;
    std::function<void()> action_;
    bool fired_ = false;
};

} // namespace kelvor::testing
