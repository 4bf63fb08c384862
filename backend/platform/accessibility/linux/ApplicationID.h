#pragma once

#include "platform/accessibility/AccessibilityAPI.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// The application id of a Linux process: its desktop-entry id (from the
// launcher's GIO_LAUNCHED_DESKTOP_FILE when it names this very process, else
// from a systemd "app-…" unit of its cgroup), else its executable's base
// name; none when /proc tells nothing.
std::optional<std::string> linuxApplicationID(ProcessID processID);

// The pieces, exposed for tests.
// The desktop-entry id in a NUL-separated environment block, when the launcher
// recorded it for `processID`.
std::optional<std::string> applicationIDFromEnvironment(std::string_view environment, ProcessID processID);
// The desktop-entry id in the contents of /proc/<pid>/cgroup, from a unit named
// "app[-<launcher>]-<id>[@<instance>].service" or "app[-<launcher>]-<id>-<random>.scope".
std::optional<std::string> applicationIDFromCgroup(std::string_view cgroup);

} // namespace kelvor
