#pragma once

#include "capture/config/TrackingExclusions.h"
#include "settings/tracking/AppCatalog.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <set>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace kelvor::app {

class KelvorPrimaryButton;
class SettingsBackend;
class SettingsNote;

// "Tracking": what is never recorded. The built-in exclusions (not
// removable), then the user's own apps and websites, which the user adds and
// removes here; every change is saved at once through the backend and the
// rows then show the stored (normalised) lists. The lists are loaded once
// per showing, and nothing can be changed until they are: a list that could
// not be read shows its error (and is asked for again when the backend
// changes) instead of an empty list whose save would replace the user's own.
// Main thread only; the backend outlives it.
class TrackingSettingsSection final : public QWidget {
    Q_OBJECT

public:
    // An example domain: the field's placeholder and the rejection message's.
    static constexpr const char* exampleDomain = "example.com";

    TrackingSettingsSection(SettingsBackend& backend, AppCatalog catalog, QWidget* parent = nullptr);

    void loadExclusions();
    void addWebsite();
    void removeWebsite(const std::string& domain);
    void addApp(const QString& bundleID, const QString& name);
    void removeApp(const std::string& bundleID);
    // Lower-case ids never offered: capture's built-in blocklist, the desktop's
    // password managers and the user's excluded apps.
    [[nodiscard]] std::set<QString> existingBundleIDs() const;
    // The "Add app" menu's apps, as it would list them now.
    [[nodiscard]] std::vector<AppCatalog::PickableApp> offeredApps() const;

    [[nodiscard]] const TrackingExclusions& exclusions() const { return exclusions_; }
    [[nodiscard]] bool didLoad() const { return didLoad_; }
    [[nodiscard]] const std::optional<QString>& loadError() const { return loadError_; }
    [[nodiscard]] const std::optional<QString>& websiteError() const { return websiteError_; }
    [[nodiscard]] const std::optional<QString>& saveError() const { return saveError_; }

    [[nodiscard]] QLineEdit& websiteField() const { return *websiteField_; }
    [[nodiscard]] KelvorPrimaryButton& addWebsiteButton() const { return *addWebsite_; }
    [[nodiscard]] QLabel& websiteErrorLabel() const { return *websiteErrorLabel_; }
    [[nodiscard]] QToolButton& addAppButton() const { return *addAppButton_; }
    [[nodiscard]] QMenu& addAppMenu() const { return *addAppMenu_; }
    // The rows of the user's own entries, in list order.
    [[nodiscard]] QWidget& userAppRows() const { return *userApps_; }
    [[nodiscard]] QWidget& userWebsiteRows() const { return *userWebsites_; }
    // Absent without a save error.
    [[nodiscard]] SettingsNote* saveErrorNote() const { return saveErrorNote_; }
    // Absent unless the last load failed.
    [[nodiscard]] SettingsNote* loadErrorNote() const { return loadErrorNote_; }

private:
    void saveExclusions();
    void showLoadError(std::optional<QString> error);
    void rebuildUserRows();
    void refreshWebsiteRow();
    void fillAppMenu();

    SettingsBackend& backend_;
    AppCatalog catalog_;
    TrackingExclusions exclusions_;
    bool didLoad_ = false;
    bool loading_ = false;
    std::optional<QString> loadError_;
    std::optional<QString> websiteError_;
    std::optional<QString> saveError_;
    // Bumped by each save, so only the newest answer lands.
    int saveGeneration_ = 0;

    QVBoxLayout* column_;
    QWidget* userApps_;
    QWidget* userWebsites_;
    QToolButton* addAppButton_;
    QMenu* addAppMenu_;
    QLineEdit* websiteField_;
    KelvorPrimaryButton* addWebsite_;
    QLabel* websiteErrorLabel_;
    SettingsNote* saveErrorNote_ = nullptr;
    SettingsNote* loadErrorNote_ = nullptr;
};

} // namespace kelvor::app
