#include "settings/sections/AboutSettingsSection.h"

#include "design/Palette.h"
#include "platform/ProductInfo.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>
#include <QLabel>

namespace kelvor::app {

AboutSettingsSection::AboutSettingsSection(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* about = new SettingsGroup(QStringLiteral("About Kelvor"), this);
    auto* block = new QWidget();
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(14, 14, 14, 14);
    lines->setSpacing(4);
    lines->addWidget(settingsLabel(QStringLiteral("Kelvor"), 15, QFont::DemiBold, kelvorBlue(), block));
    version_ = settingsLabel(versionText(), 13, QFont::Normal, kelvorGray(), block);
    lines->addWidget(version_);
    about->addRow(block);
    about->addDivider();
    website_ = new SettingsLinkRow(QStringLiteral("Website"), ProductInfo::websiteURL());
    about->addRow(website_);
    column->addWidget(about);

    auto* thanks = new SettingsGroup(QStringLiteral("Acknowledgements"), this);
    thanks->addRow(new SettingsParagraph(QStringLiteral(
        "Kelvor stands on the work of open communities: the developers of the array and inference "
        "libraries its on-device language models run on, the open-source community around C++ and "
        "Qt that it is written with, and the authors of the Whisper speech models and tools behind "
        "its on-device transcription. Thank you.")));
    column->addWidget(thanks);
}

QString AboutSettingsSection::versionText(const std::optional<QString>& shortVersion,
                                          const std::optional<QString>& build) {
    const QString version = shortVersion.value_or(QStringLiteral("0.0"));
    if (build && *build != version) {
        return QStringLiteral("Version ") + version + QStringLiteral(" (") + *build + QStringLiteral(")");
    }
    return QStringLiteral("Version ") + version;
}

QString AboutSettingsSection::versionText() {
    const QString version = ProductInfo::shortVersion();
    return versionText(version.isEmpty() ? std::nullopt : std::optional(version), ProductInfo::buildNumber());
}

} // namespace kelvor::app
