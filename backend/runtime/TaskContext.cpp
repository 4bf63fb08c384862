#include "runtime/TaskContext.h"

namespace kelvor {

namespace {
thread_local TaskContext currentContext;
} // namespace

TaskContext TaskContext::current() noexcept {
    return currentContext;
}

TaskContext::Scope::Scope(TaskContext context) noexcept
    : previous_(std::exchange(currentContext, std::move(context))) {}

TaskContext::Scope::~Scope() {
    currentContext = std::move(previous_);
}

InferencePriority currentInferencePriority() noexcept {
    return currentContext.currentInferencePriority;
}

std::optional<double> modelKeepAliveOverride() noexcept {
    return currentContext.modelKeepAliveOverride;
}

} // namespace kelvor
