#pragma once

#include <QString>
#include <optional>

namespace kelvor::app {

// What the build says about the product: its version ("0.1.0", from the
// project), its build number (empty unless the build set one) and the
// product's website (an "https://" address, one value for the whole app).
namespace ProductInfo {

[[nodiscard]] QString shortVersion();
[[nodiscard]] std::optional<QString> buildNumber();
[[nodiscard]] QString websiteURL();
// The website's host name ("kelvor.app").
[[nodiscard]] QString websiteDomain();

} // namespace ProductInfo

} // namespace kelvor::app
