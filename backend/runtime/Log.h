#pragma once

#include <memory>
#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

namespace kelvor {

// The system's log: one logger per dotted category under the subsystem
// "app.kelvor.Kelvor" (the logger of "ml.tasks" is named
// "app.kelvor.Kelvor.ml.tasks"). All loggers write to one shared set of sinks
// (standard error by default). Never log secrets, keys, screen text or message
// contents.
class Log {
public:
    static constexpr std::string_view subsystem = "app.kelvor.Kelvor";

    // The logger of a category; the same object for the same category. Thread-safe.
    [[nodiscard]] static std::shared_ptr<spdlog::logger> category(std::string_view category);

    // Sinks shared by every category, present and future. Thread-safe.
    static void addSink(const spdlog::sink_ptr& sink);
    static void removeSink(const spdlog::sink_ptr& sink);

    // The level of every category, present and future (info at start).
    static void setLevel(spdlog::level::level_enum level);
};

} // namespace kelvor
