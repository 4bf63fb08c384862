#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kelvor::app {

// The panes of the desktop's settings that onboarding sends the user to.
enum class DesktopSettingsPane { sound, accessibility };

// A settings program and its arguments.
struct DesktopSettingsCommand {
    QString program;
    QStringList arguments;
    friend bool operator==(const DesktopSettingsCommand&, const DesktopSettingsCommand&) = default;
};

// The first known program that shows `pane` and is installed, as `isInstalled`
// finds programs: GNOME's settings ("sound" or "universal-access"), else, for
// sound, PulseAudio's volume control. None when no such program is installed.
std::optional<DesktopSettingsCommand>
desktopSettingsCommand(DesktopSettingsPane pane, const std::function<bool(const QString&)>& isInstalled);

// Starts that program detached, found on PATH and given its arguments as an
// argument list (no shell); does nothing when none is installed or it fails
// to start.
void openDesktopSettings(DesktopSettingsPane pane);

} // namespace kelvor::app
