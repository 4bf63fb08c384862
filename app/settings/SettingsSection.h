#pragma once

#include <QString>
#include <array>

namespace kelvor::app {

// The seven sections of the settings panel, in sidebar order.
enum class SettingsSection { general, profile, account, privacy, tracking, legal, about };

inline constexpr std::array allSettingsSections = {
    SettingsSection::general,  SettingsSection::profile, SettingsSection::account, SettingsSection::privacy,
    SettingsSection::tracking, SettingsSection::legal,   SettingsSection::about};

// The section's title ("General", …), also its identity.
[[nodiscard]] QString title(SettingsSection section);
// The sidebar's symbol ("slider.horizontal.3", …).
[[nodiscard]] QString symbolName(SettingsSection section);

} // namespace kelvor::app
