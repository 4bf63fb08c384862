#include "runtime/Signposter.h"

#include "runtime/Log.h"

#include <atomic>
#include <chrono>

namespace kelvor {

namespace {
std::atomic<std::uint64_t> nextIntervalID{1};
} // namespace

Signposter::Signposter(std::string_view category, std::shared_ptr<Clock> clock)
    : logger_(Log::category(category)), clock_(std::move(clock)) {}

Signposter::Interval Signposter::beginInterval(std::string name, std::string_view message) const {
    const std::uint64_t id = nextIntervalID.fetch_add(1, std::memory_order_relaxed);
    if (message.empty()) {
        logger_->debug("begin {} #{}", name, id);
    } else {
        logger_->debug("begin {} #{} {}", name, id, message);
    }
    return Interval(logger_, clock_, std::move(name), id);
}

bool Signposter::isRecording() const {
    return logger_->should_log(spdlog::level::debug);
}

void Signposter::emitEvent(std::string_view name) const {
    logger_->debug("event {}", name);
}

void Signposter::emitEvent(std::string_view name, std::string_view message) const {
    logger_->debug("event {} {}", name, message);
}

Signposter::Interval::Interval(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<Clock> clock,
                               std::string name, std::uint64_t id)
    : logger_(std::move(logger)),
      clock_(std::move(clock)),
      name_(std::move(name)),
      id_(id),
      start_(clock_->now()),
      open_(true) {}

Signposter::Interval::Interval(Interval&& other) noexcept
    : logger_(std::move(other.logger_)),
      clock_(std::move(other.clock_)),
      name_(std::move(other.name_)),
      id_(other.id_),
      start_(other.start_),
      open_(std::exchange(other.open_, false)) {}

bool Signposter::Interval::recording() const noexcept {
    return logger_ && logger_->should_log(spdlog::level::debug);
}

void Signposter::Interval::end(std::string_view message) noexcept {
    if (!open_) {
        return;
    }
    open_ = false;
    try {
        const std::chrono::duration<double, std::milli> elapsed = clock_->now() - start_;
        if (message.empty()) {
            logger_->debug("end {} #{} {:.3f} ms", name_, id_, elapsed.count());
        } else {
            logger_->debug("end {} #{} {:.3f} ms {}", name_, id_, elapsed.count(), message);
        }
    } catch (...) {
        // a failed log write must not escape a destructor
    }
}

} // namespace kelvor
