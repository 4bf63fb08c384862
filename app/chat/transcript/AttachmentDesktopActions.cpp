#include "chat/transcript/AttachmentDesktopActions.h"

#include "chat/attachments/AttachmentPresentation.h"
#include "chat/attachments/AttachmentPreviewWindow.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace kelvor::app::AttachmentDesktopActions {
namespace {

QUrl fileURL(const ChatMessageAttachment& attachment) {
    return QUrl::fromLocalFile(QString::fromStdString(attachment.localPath));
}

} // namespace

void open(const ChatMessageAttachment& attachment) {
    QDesktopServices::openUrl(fileURL(attachment));
}

void showInFolder(const ChatMessageAttachment& attachment) {
    const QUrl url = fileURL(attachment);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // Asked without waiting: without a file manager on the bus the folder opens instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             QDesktopServices::openUrl(folder);
                         }
                         finished->deleteLater();
                     });
}

void saveAs(const ChatMessageAttachment& attachment, QWidget* parent) {
    saveAttachmentCopy(attachment, parent);
}

void preview(const ChatMessageAttachment& attachment) {
    AttachmentPreviewWindow::shared().showFile(QString::fromStdString(attachment.localPath));
}

} // namespace kelvor::app::AttachmentDesktopActions
