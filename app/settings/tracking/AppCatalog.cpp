#include "settings/tracking/AppCatalog.h"

#include "platform/accessibility/linux/ApplicationID.h"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {

AppCatalog::AppCatalog()
    : AppCatalog(Sources{
          .runningIDs = &AppCatalog::systemRunningIDs,
          .entry = [](const QString& id) { return DesktopEntry::find(id); },
          .selfID = QStringLiteral("kelvor"),
          .chooseFile = [](QWidget* parent) -> std::optional<QString> {
              QFileDialog dialog(parent, QStringLiteral("Choose an app to keep out of Kelvor's memory."),
                                 QStringLiteral("/usr/share/applications"),
                                 QStringLiteral("Applications (*.desktop)"));
              dialog.setFileMode(QFileDialog::ExistingFile);
              dialog.setAcceptMode(QFileDialog::AcceptOpen);
              dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Exclude"));
              dialog.setOption(QFileDialog::DontUseNativeDialog);
              if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                  return std::nullopt;
              }
              return dialog.selectedFiles().front();
          },
      }) {}

AppCatalog::AppCatalog(Sources sources) : sources_(std::move(sources)) {}

std::vector<QString> AppCatalog::systemRunningIDs() {
    std::vector<std::pair<long, QString>> found;
    const uid_t self = getuid();
    const long ownProcess = static_cast<long>(getpid());
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool numeric = false;
        const long processID = name.toLong(&numeric);
        if (!numeric || processID == ownProcess) {
            continue;
        }
        struct stat info {};
        const QByteArray path = QByteArrayLiteral("/proc/") + name.toLatin1();
        if (::stat(path.constData(), &info) != 0 || info.st_uid != self) {
            continue;
        }
        if (const auto id = linuxApplicationID(static_cast<ProcessID>(processID))) {
            found.emplace_back(processID, QString::fromStdString(*id));
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QString> ids;
    ids.reserve(found.size());
    for (auto& [processID, id] : found) {
        ids.push_back(std::move(id));
    }
    return ids;
}

std::vector<AppCatalog::PickableApp>
AppCatalog::pickable(const std::vector<QString>& runningIDs,
                     const std::function<std::optional<DesktopEntry>(const QString&)>& entry,
                     const QString& selfID) {
    std::vector<PickableApp> apps;
    std::set<QString> seen;
    for (const QString& id : runningIDs) {
        if (id.isEmpty() || id.compare(selfID, Qt::CaseInsensitive) == 0 || !seen.insert(id).second) {
            continue;
        }
        const std::optional<DesktopEntry> found = entry ? entry(id) : std::nullopt;
        if (!found || !found->isShownApplication()) {
            continue;
        }
        const QString name = found->name.trimmed();
        apps.push_back({id, name.isEmpty() ? id : name});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&collator](const PickableApp& a, const PickableApp& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

std::vector<AppCatalog::PickableApp> AppCatalog::offered(const std::vector<PickableApp>& apps,
                                                         const std::set<QString>& existingLowerIDs) {
    std::vector<PickableApp> result;
    for (const PickableApp& app : apps) {
        if (!existingLowerIDs.contains(app.bundleID.toLower())) {
            result.push_back(app);
        }
    }
    return result;
}

std::optional<AppCatalog::PickableApp> AppCatalog::appFromDesktopFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.fileName().endsWith(QStringLiteral(".desktop"))) {
        return std::nullopt;
    }
    const QString id =
        file.fileName().chopped(static_cast<qsizetype>(std::char_traits<char>::length(".desktop")));
    const std::optional<DesktopEntry> entry = DesktopEntry::read(path);
    if (id.isEmpty() || !entry || entry->type != QLatin1String("Application")) {
        return std::nullopt;
    }
    const QString name = entry->name.trimmed();
    return PickableApp{id, name.isEmpty() ? id : name};
}

std::vector<AppCatalog::PickableApp> AppCatalog::runningApps() const {
    return pickable(sources_.runningIDs ? sources_.runningIDs() : std::vector<QString>{}, sources_.entry,
                    sources_.selfID);
}

std::optional<AppCatalog::PickableApp> AppCatalog::chooseApplication(QWidget* parent) const {
    const std::optional<QString> path = sources_.chooseFile ? sources_.chooseFile(parent) : std::nullopt;
    if (!path) {
        return std::nullopt;
    }
    return appFromDesktopFile(*path);
}

QIcon AppCatalog::icon(const QString& bundleID) const {
    const std::optional<DesktopEntry> entry = sources_.entry ? sources_.entry(bundleID) : std::nullopt;
    if (!entry || entry->icon.isEmpty()) {
        return {};
    }
    if (QFileInfo(entry->icon).isAbsolute()) {
        return QFileInfo::exists(entry->icon) ? QIcon(entry->icon) : QIcon();
    }
    return QIcon::fromTheme(entry->icon);
}

} // namespace kelvor::app
