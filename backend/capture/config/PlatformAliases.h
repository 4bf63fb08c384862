#pragma once

#include "capture/config/AccessibilityCaptureConfig.h"

#include <string>
#include <vector>

namespace kelvor::PlatformAliases {

// Application ids under which Linux desktops run password managers and
// keyring prompts (desktop-entry ids and executable names). They are never
// captured, whatever the configuration file says.
const std::vector<std::string>& passwordManagerIDs();

// Application ids of the common Linux browsers.
const std::vector<std::string>& browserIDs();

// `config` with the password managers added to its application blocklist
// (ordered, case-insensitive union). In memory only: the file keeps its form.
AccessibilityCaptureConfig withPasswordManagersBlocked(AccessibilityCaptureConfig config);

} // namespace kelvor::PlatformAliases
