#pragma once

#include <optional>

// Whether accessibility is enabled on the session's accessibility bus
// (org.a11y.Status IsEnabled). Thread-safe; each call is one bounded D-Bus call.
namespace kelvor::atspi {

// None when the bus cannot be asked.
std::optional<bool> readBusEnabled();
// Enables accessibility for the session's toolkits; false when refused.
bool enableBus();

} // namespace kelvor::atspi
