#pragma once

#include <filesystem>
#include <optional>

namespace kelvor::app {

// Sends the log to "kelvor.log" in the logs folder ($XDG_STATE_HOME/Kelvor/logs,
// created 0700), files 0600, rolled over at 5 MiB with two older files kept.
// Each line at info and above is in the file once its log call returns.
// Returns the file's path, or nullopt when the folder cannot be made (the log
// then goes to standard error only). Call once, at start.
std::optional<std::filesystem::path> installLogFiles();

} // namespace kelvor::app
