#include "shell/SingleInstance.h"

#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

const QByteArray showRequest = "show";
const QByteArray openRequest = "open ";

QString socketIn(const QString& directory) {
    return QDir(directory).filePath(QStringLiteral("instance.sock"));
}

// The folder exists (created 0700 when missing), is ours and no one else's.
bool isPrivateFolder(const QString& directory) {
    const QByteArray path = QFile::encodeName(directory);
    if (!AppDirectories::createOwnerOnlyDirectories(path.toStdString())) {
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    if (info.st_uid != ::getuid()) {
        return false;
    }
    return (info.st_mode & 0077) == 0 || ::chmod(path.constData(), S_IRWXU) == 0;
}

} // namespace

QString SingleInstance::defaultDirectory() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return QDir(runtime).filePath(QStringLiteral("Kelvor"));
}

SingleInstance::SingleInstance(QString directory, SingleInstanceServer::Limits limits, QObject* parent)
    : QObject(parent),
      directory_(std::move(directory)),
      server_([this](const QByteArray& request) { return answer(request); }, limits) {}

SingleInstance::~SingleInstance() {
    server_.close();
}

QString SingleInstance::socketPath() const {
    return socketIn(directory_);
}

SingleInstance::Role SingleInstance::claim() {
    if (!isPrivateFolder(directory_)) {
        Log::category("app")->error("no private runtime folder for the instance socket");
        return Role::unavailable;
    }
    lock_ = std::make_unique<QLockFile>(QDir(directory_).filePath(QStringLiteral("instance.lock")));
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return Role::secondary;
    }
    if (!server_.listen(socketPath())) {
        Log::category("app")->error("the instance socket could not listen");
        return Role::unavailable;
    }
    return Role::primary;
}

bool SingleInstance::answer(const QByteArray& request) {
    if (request == showRequest) {
        emit showWindowRequested();
        return true;
    }
    if (request.startsWith(openRequest)) {
        emit openURLRequested(QString::fromUtf8(request.mid(openRequest.size())));
        return true;
    }
    return false;
}

bool SingleInstance::askToShowWindow(const QString& directory, std::chrono::milliseconds timeout) {
    return ask(directory, showRequest + '\n', timeout);
}

bool SingleInstance::askToOpenURL(const QString& directory, const QString& url,
                                  std::chrono::milliseconds timeout) {
    const QByteArray encoded = url.toUtf8();
    if (encoded.size() >= 4096 || encoded.contains('\n') || encoded.contains('\r')) {
        return false;
    }
    return ask(directory, openRequest + encoded + '\n', timeout);
}

bool SingleInstance::ask(const QString& directory, const QByteArray& request,
                         std::chrono::milliseconds timeout) {
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&] { return std::max<int>(0, static_cast<int>(timeout.count() - elapsed.elapsed())); };
    QLocalSocket socket;
    // The running instance may still be starting its listener.
    while (true) {
        socket.connectToServer(socketIn(directory));
        if (socket.waitForConnected(left())) {
            break;
        }
        if (left() == 0) {
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(left())) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(left())) {
            return false;
        }
    }
    return socket.readLine(64).toStdString() == SingleInstanceServer::acknowledgement;
}

} // namespace kelvor::app
