#pragma once

#include <string>
#include <string_view>

// Pieces shared by the task files of MLTasks.
namespace kelvor::mltasks_detail {

// Logs one failure line under "ml.tasks" at error level, without details.
void logFailure(std::string_view message);
// "ml task failed: " + the task name.
void logTaskFailed(std::string_view taskName);

} // namespace kelvor::mltasks_detail
