#pragma once

#include "platform/LoginItem.h"

#include <QWidget>
#include <optional>

namespace kelvor::app {

class Preferences;
class SettingsNote;
class SettingsToggleRow;

// "General": the light theme note and open at login. The switch shows the
// stored preference "kelvor.launchAtLogin" (false when absent), never the
// autostart entry's state; a refused change leaves the preference and shows
// a warning note. Main thread only; the preferences outlive it.
class GeneralSettingsSection final : public QWidget {
    Q_OBJECT

public:
    GeneralSettingsSection(Preferences& preferences, LoginItem loginItem, QWidget* parent = nullptr);

    void setLaunchAtLogin(bool wanted);

    [[nodiscard]] bool launchAtLoginPreference() const;
    [[nodiscard]] const std::optional<QString>& launchAtLoginError() const { return launchAtLoginError_; }
    [[nodiscard]] SettingsToggleRow& openAtLoginRow() const { return *toggle_; }
    // Absent without an error.
    [[nodiscard]] SettingsNote* errorNote() const { return note_; }

private:
    void refresh();

    Preferences& preferences_;
    LoginItem loginItem_;
    std::optional<QString> launchAtLoginError_;
    SettingsToggleRow* toggle_;
    SettingsNote* note_ = nullptr;
};

} // namespace kelvor::app
