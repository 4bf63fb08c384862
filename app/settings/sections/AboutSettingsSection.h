#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace kelvor::app {

class SettingsLinkRow;

// "About": the name, the version line, the website and the acknowledgements.
// Main thread only.
class AboutSettingsSection final : public QWidget {
    Q_OBJECT

public:
    explicit AboutSettingsSection(QWidget* parent = nullptr);

    // "Version 1.4 (212)"; the short version "0.0" when absent, the build
    // only when present and different.
    [[nodiscard]] static QString versionText(const std::optional<QString>& shortVersion,
                                             const std::optional<QString>& build);
    // The line for this build.
    [[nodiscard]] static QString versionText();

    [[nodiscard]] QLabel& versionLabel() const { return *version_; }
    [[nodiscard]] SettingsLinkRow& websiteRow() const { return *website_; }

private:
    QLabel* version_;
    SettingsLinkRow* website_;
};

} // namespace kelvor::app
