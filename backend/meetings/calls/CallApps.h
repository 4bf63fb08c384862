#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor::CallApps {

// The call and meeting applications Kelvor recognises: application
// identifier and display name, in order. The five web browsers stand for
// calls held in a web page (any page that uses the microphone counts); on
// Linux Chromium and Firefox are browsers of their own.
const std::vector<std::pair<std::string, std::string>>& table();

// The display name of a table identifier (exact match).
std::optional<std::string> appName(std::string_view identifier);

// The table identifier of a Linux application id: a desktop-entry id, a
// Flatpak id or an executable name under which the application runs on Linux
// (case-insensitive), or a table identifier itself.
std::optional<std::string> identifierForLinuxApplicationID(std::string_view applicationID);

} // namespace kelvor::CallApps
