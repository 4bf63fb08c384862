#include "inference/MLTasksDetail.h"
#include "runtime/Log.h"

namespace kelvor::mltasks_detail {

void logFailure(std::string_view message) {
    static const auto logger = Log::category("ml.tasks");
    logger->error("{}", message);
}

void logTaskFailed(std::string_view taskName) {
    logFailure("ml task failed: " + std::string(taskName));
}

} // namespace kelvor::mltasks_detail
