#pragma once

#include "platform/DesktopEntry.h"

#include <QIcon>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QWidget;

namespace kelvor::app {

// The applications the tracking settings offer to exclude. On Linux an app
// is known by its application id (the capture layer's linuxApplicationID,
// which is also what capture blocks by) and shown with the Name and Icon of
// its desktop entry. Desktop entries are read as data: their Exec is never
// run. Main thread only (the chooser is modal).
class AppCatalog {
public:
    struct PickableApp {
        QString bundleID;
        QString name;
        friend bool operator==(const PickableApp&, const PickableApp&) = default;
    };

    struct Sources {
        // The application ids of this user's running processes (not this one), in process order.
        std::function<std::vector<QString>()> runningIDs;
        // The desktop entry of an id; none when there is none.
        std::function<std::optional<DesktopEntry>(const QString& id)> entry;
        // This application's own id, never offered.
        QString selfID;
        // The desktop file the user picked, or none when cancelled.
        std::function<std::optional<QString>(QWidget* parent)> chooseFile;
    };

    // The running system: /proc, the XDG applications folders, a file dialog.
    AppCatalog();
    explicit AppCatalog(Sources sources);

    // The running apps with a shown desktop entry, self left out, one entry
    // per id (the first wins), sorted by name without regard to case.
    [[nodiscard]] std::vector<PickableApp> runningApps() const;
    // The chooser over /usr/share/applications ("Exclude"); none when
    // cancelled or when the file is not an application's desktop entry.
    [[nodiscard]] std::optional<PickableApp> chooseApplication(QWidget* parent) const;
    // The entry's icon (a theme name or a file); null when there is none.
    [[nodiscard]] QIcon icon(const QString& bundleID) const;

    // The rule of runningApps over given ids and entries.
    [[nodiscard]] static std::vector<PickableApp>
    pickable(const std::vector<QString>& runningIDs,
             const std::function<std::optional<DesktopEntry>(const QString&)>& entry, const QString& selfID);
    // The apps whose lower-cased id is not in `existingLowerIDs`, in order.
    [[nodiscard]] static std::vector<PickableApp> offered(const std::vector<PickableApp>& apps,
                                                          const std::set<QString>& existingLowerIDs);
    // The app a chosen desktop file names: its file name without ".desktop"
    // as the id, its Name (else the id) as the name.
    [[nodiscard]] static std::optional<PickableApp> appFromDesktopFile(const QString& path);

    // This user's running processes' application ids (this process left out).
    [[nodiscard]] static std::vector<QString> systemRunningIDs();

private:
    Sources sources_;
};

} // namespace kelvor::app
