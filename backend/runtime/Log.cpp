#include "runtime/Log.h"

#include <map>
#include <mutex>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace kelvor {

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    spdlog::level::level_enum level = spdlog::level::info;

    Registry() : sinks(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
        sinks->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        sinks->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [%l] %v");
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

std::shared_ptr<spdlog::logger> Log::category(std::string_view category) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto found = r.loggers.find(category); found != r.loggers.end()) {
        return found->second;
    }
    std::string name = std::string(subsystem) + "." + std::string(category);
    auto logger = std::make_shared<spdlog::logger>(name, r.sinks);
    logger->set_level(r.level);
    r.loggers.emplace(std::string(category), logger);
    return logger;
}

void Log::addSink(const spdlog::sink_ptr& sink) {
    sink->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [%l] %v");
    registry().sinks->add_sink(sink);
}

void Log::removeSink(const spdlog::sink_ptr& sink) {
    registry().sinks->remove_sink(sink);
}

void Log::setLevel(spdlog::level::level_enum level) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.level = level;
    for (const auto& [name, logger] : r.loggers) {
        logger->set_level(level);
    }
}

} // namespace kelvor
