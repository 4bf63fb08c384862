#include "shell/SingleInstance.h"

#include "runtime/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

const QByteArray showRequest = "show\n";
const QByteArray openRequest = "open ";
const QByteArray acknowledgement = "ok\n";
// "open " and a URL under 4 KB, with its newline.
constexpr qint64 maxRequestBytes = 4096 + 8;

QString socketIn(const QString& directory) {
    return QDir(directory).filePath(QStringLiteral("instance.sock"));
}

// The folder exists (created 0700 when missing), is ours and no one else's.
bool isPrivateFolder(const QString& directory) {
    if (!QDir().mkpath(directory)) {
        return false;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(directory).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    if (info.st_uid != ::getuid()) {
        return false;
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(QFile::encodeName(directory).constData(), S_IRWXU) != 0) {
        return false;
    }
    return true;
}

bool isSameUser(const QLocalSocket& peer) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(peer.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

} // namespace

QString SingleInstance::defaultDirectory() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return QDir(runtime).filePath(QStringLiteral("Kelvor"));
}

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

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
    QLocalServer::removeServer(socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath())) {
        Log::category("app")->error("the instance socket could not listen");
        return Role::unavailable;
    }
    return Role::primary;
}

void SingleInstance::answer() {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!isSameUser(*peer)) {
            peer->abort();
            continue;
        }
        const auto readRequest = [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > maxRequestBytes) {
                    peer->abort();
                }
                return;
            }
            const QByteArray request = peer->readLine(maxRequestBytes);
            if (request == showRequest) {
                peer->write(acknowledgement);
                peer->flush();
                emit showWindowRequested();
            } else if (request.startsWith(openRequest) && request.endsWith('\n')) {
                peer->write(acknowledgement);
                peer->flush();
                emit openURLRequested(QString::fromUtf8(request.mid(openRequest.size()).chopped(1)));
            }
            peer->disconnectFromServer();
        };
        connect(peer, &QLocalSocket::readyRead, this, readRequest);
        // The request may have arrived with the connection.
        if (peer->bytesAvailable() > 0) {
            readRequest();
        }
    }
}

bool SingleInstance::askToShowWindow(const QString& directory, std::chrono::milliseconds timeout) {
    return ask(directory, showRequest, timeout);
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
    return socket.readLine(64) == acknowledgement;
}

} // namespace kelvor::app
