#include "coordinator/BackendCall.h"

#include <string>

namespace kelvor::app {

std::string describeError(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "Unknown error.";
    }
}

void bestEffort(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        // Dropped on purpose: the caller's sequence goes on.
    }
}

} // namespace kelvor::app
