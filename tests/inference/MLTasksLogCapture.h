#pragma once

#include "support/LogCapture.h"

#include <string>
#include <vector>

namespace kelvor::testing {

// Collects log lines; taskErrors() are the error lines of the ML tasks.
class MLTasksLogCapture : public LogCapture {
public:
    // The messages written at error level under "ml.tasks".
    [[nodiscard]] std::vector<std::string> taskErrors() const {
        return messages("ml.tasks", spdlog::level::err);
    }
};

} // namespace kelvor::testing
