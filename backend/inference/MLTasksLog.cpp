#include "inference/MLTasksDetail.h"

#include <spdlog/spdlog.h>

namespace kelvor::mltasks_detail {

void logFailure(std::string_view message) {
    static const auto logger = [] {
        auto existing = spdlog::get("app.kelvor.Kelvor.ml.tasks");
        return existing ? existing : spdlog::default_logger()->clone("app.kelvor.Kelvor.ml.tasks");
    }();
    logger->error("{}", message);
}

void logTaskFailed(std::string_view taskName) {
    logFailure("ml task failed: " + std::string(taskName));
}

} // namespace kelvor::mltasks_detail
