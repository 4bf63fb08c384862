#include "platform/LoginItem.h"

#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <system_error>

namespace kelvor::app {

namespace fs = std::filesystem;

LoginItem::LoginItem(fs::path entryFile, QString executable)
    : entryFile_(std::move(entryFile)), executable_(std::move(executable)) {}

fs::path LoginItem::standardEntryFile() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return fs::path(config.toStdString()) / "autostart" / "kelvor.desktop";
}

LoginItem LoginItem::mainApp() {
    return {standardEntryFile(), QCoreApplication::applicationFilePath()};
}

QString LoginItem::entryText() const {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kelvor\n"
                          "Comment=Private, on-device assistant\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExecArgument(executable_));
}

void LoginItem::registerItem() const {
    if (executable_.isEmpty()) {
        throw LoginItemError("Kelvor couldn't tell where its program is.");
    }
    const QString folder = QString::fromStdString(entryFile_.parent_path().string());
    if (!QDir().mkpath(folder)) {
        throw LoginItemError("The autostart folder couldn't be created.");
    }
    QSaveFile file(QString::fromStdString(entryFile_.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText().toUtf8()) < 0 || !file.commit()) {
        throw LoginItemError("The autostart entry couldn't be written: " + file.errorString().toStdString());
    }
}

void LoginItem::unregisterItem() const {
    std::error_code error;
    fs::remove(entryFile_, error);
    if (error) {
        throw LoginItemError("The autostart entry couldn't be removed: " + error.message());
    }
}

} // namespace kelvor::app
