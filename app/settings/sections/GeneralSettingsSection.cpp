#include "settings/sections/GeneralSettingsSection.h"

#include "platform/Preferences.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>

namespace kelvor::app {

GeneralSettingsSection::GeneralSettingsSection(Preferences& preferences, LoginItem loginItem, QWidget* parent)
    : QWidget(parent), preferences_(preferences), loginItem_(std::move(loginItem)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* appearance = new SettingsGroup(QStringLiteral("Appearance"), this);
    appearance->addRow(new SettingsInfoRow(
        QStringLiteral("Theme"), QStringLiteral("Light"),
        QStringLiteral(
            "Kelvor uses a light appearance for now. A system-matched dark mode is on the roadmap.")));
    column->addWidget(appearance);

    auto* startup = new SettingsGroup(QStringLiteral("Startup"), this);
    toggle_ = new SettingsToggleRow(
        QStringLiteral("Open at login"),
        QStringLiteral("Launch Kelvor automatically when you sign in to your computer."),
        launchAtLoginPreference(), [this](bool wanted) { setLaunchAtLogin(wanted); });
    startup->addRow(toggle_);
    column->addWidget(startup);
}

bool GeneralSettingsSection::launchAtLoginPreference() const {
    return preferences_.boolValue(Preferences::launchAtLoginKey).value_or(false);
}

void GeneralSettingsSection::setLaunchAtLogin(bool wanted) {
    try {
        if (wanted) {
            loginItem_.registerItem();
        } else {
            loginItem_.unregisterItem();
        }
        preferences_.setBool(Preferences::launchAtLoginKey, wanted);
        launchAtLoginError_.reset();
    } catch (const std::exception& error) {
        launchAtLoginError_ = QStringLiteral("Couldn't ") +
                              (wanted ? QStringLiteral("enable") : QStringLiteral("disable")) +
                              QStringLiteral(" open-at-login: ") + QString::fromStdString(error.what());
    }
    refresh();
}

void GeneralSettingsSection::refresh() {
    toggle_->toggle().setOn(launchAtLoginPreference());
    if (note_ != nullptr) {
        delete note_;
        note_ = nullptr;
    }
    if (launchAtLoginError_) {
        note_ = new SettingsNote(*launchAtLoginError_, SettingsNote::Tone::warning, this);
        layout()->addWidget(note_);
    }
}

} // namespace kelvor::app
