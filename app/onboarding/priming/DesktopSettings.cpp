#include "onboarding/priming/DesktopSettings.h"

#include "runtime/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace kelvor::app {

std::optional<DesktopSettingsCommand>
desktopSettingsCommand(DesktopSettingsPane pane, const std::function<bool(const QString&)>& isInstalled) {
    const QString gnome = QStringLiteral("gnome-control-center");
    std::vector<DesktopSettingsCommand> candidates;
    if (pane == DesktopSettingsPane::sound) {
        candidates = {{gnome, {QStringLiteral("sound")}}, {QStringLiteral("pavucontrol"), {}}};
    } else {
        candidates = {{gnome, {QStringLiteral("universal-access")}}};
    }
    for (const DesktopSettingsCommand& candidate : candidates) {
        if (isInstalled(candidate.program)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void openDesktopSettings(DesktopSettingsPane pane) {
    const auto command = desktopSettingsCommand(
        pane, [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
    if (!command) {
        return;
    }
    const QString path = QStandardPaths::findExecutable(command->program);
    if (!QProcess::startDetached(path, command->arguments)) {
        Log::category("onboarding")->error("desktop settings did not start");
    }
}

} // namespace kelvor::app
