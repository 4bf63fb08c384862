#include "shell/SingleInstanceServer.h"

#include "runtime/Log.h"

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

constexpr int listenBacklog = 32;

bool isSameUser(int descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

} // namespace

SingleInstanceServer::SingleInstanceServer(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (notifier_) {
            notifier_->setEnabled(true);
            acceptPending();
        }
    });
}

SingleInstanceServer::~SingleInstanceServer() {
    close();
}

bool SingleInstanceServer::listen(const QString& path) {
    close();
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || static_cast<std::size_t>(encoded.size()) >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return false;
    }
    ::unlink(encoded.constData());
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return false;
    }
    // Connecting needs write access to the file: the user's only.
    if (::chmod(encoded.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, listenBacklog) != 0) {
        ::close(descriptor);
        ::unlink(encoded.constData());
        return false;
    }
    listener_ = descriptor;
    path_ = path;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SingleInstanceServer::acceptPending);
    return true;
}

void SingleInstanceServer::close() {
    retry_.stop();
    notifier_.reset();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        ::unlink(QFile::encodeName(path_).constData());
        path_.clear();
    }
}

void SingleInstanceServer::acceptPending() {
    while (listener_ >= 0 && connections_ < limits_.maxConnections) {
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            if (shortageError_ != 0) {
                Log::category("app")->warn("the instance socket could not accept for a while ({})",
                                           std::strerror(shortageError_));
                shortageError_ = 0;
            }
            serve(descriptor);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            // EMFILE, ENFILE, ENOBUFS, ENOMEM…: the peer stays queued until then.
            pauseAfterShortage(error);
            return;
        }
        break;
    }
    // At the limit, queued peers wait until a served one ends.
    if (notifier_) {
        notifier_->setEnabled(connections_ < limits_.maxConnections);
    }
}

void SingleInstanceServer::pauseAfterShortage(int error) {
    if (shortageError_ == 0) {
        shortageError_ = error;
        ++shortages_;
    }
    notifier_->setEnabled(false);
    retry_.start(limits_.retryAfterShortage);
}

void SingleInstanceServer::serve(int descriptor) {
    if (!isSameUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    auto* peer = new QLocalSocket(this);
    if (!peer->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete peer;
        return;
    }
    ++connections_;
    connect(peer, &QObject::destroyed, this, &SingleInstanceServer::connectionEnded);
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A peer that says nothing in time is let go, so it holds no place.
    auto* deadline = new QTimer(peer);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    deadline->start(limits_.requestTimeout);

    const auto readRequest = [this, peer, deadline] {
        if (!deadline->isActive()) {
            return; // answered already
        }
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > maxRequestBytes) {
                deadline->stop();
                peer->abort();
                peer->deleteLater();
            }
            return;
        }
        deadline->stop();
        const QByteArray line = peer->readLine(maxRequestBytes);
        if (line.endsWith('\n') && handler_ && handler_(line.chopped(1))) {
            peer->write(acknowledgement.data(), static_cast<qint64>(acknowledgement.size()));
            peer->flush();
        }
        peer->disconnectFromServer();
        if (peer->state() == QLocalSocket::UnconnectedState) {
            peer->deleteLater();
        }
    };
    connect(peer, &QLocalSocket::readyRead, this, readRequest);
    // The request may have arrived with the connection.
    if (peer->bytesAvailable() > 0) {
        readRequest();
    }
}

void SingleInstanceServer::connectionEnded() {
    --connections_;
    if (notifier_ && !retry_.isActive()) {
        notifier_->setEnabled(true);
    }
}

} // namespace kelvor::app
