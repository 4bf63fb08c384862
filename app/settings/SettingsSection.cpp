#include "settings/SettingsSection.h"

namespace kelvor::app {

QString title(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("General");
    case SettingsSection::profile:
        return QStringLiteral("Profile");
    case SettingsSection::account:
        return QStringLiteral("Account");
    case SettingsSection::privacy:
        return QStringLiteral("Privacy");
    case SettingsSection::tracking:
        return QStringLiteral("Tracking");
    case SettingsSection::legal:
        return QStringLiteral("Legal");
    case SettingsSection::about:
        return QStringLiteral("About");
    }
    return {};
}

QString symbolName(SettingsSection section) {
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("slider.horizontal.3");
    case SettingsSection::profile:
        return QStringLiteral("person.text.rectangle");
    case SettingsSection::account:
        return QStringLiteral("person.circle");
    case SettingsSection::privacy:
        return QStringLiteral("hand.raised");
    case SettingsSection::tracking:
        return QStringLiteral("eye.slash");
    case SettingsSection::legal:
        return QStringLiteral("doc.text");
    case SettingsSection::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

} // namespace kelvor::app
