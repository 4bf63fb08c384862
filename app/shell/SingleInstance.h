#pragma once

#include "shell/SingleInstanceServer.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

namespace kelvor::app {

// Keeps Kelvor to one running instance per user. The first process to claim
// the instance lock listens on a local socket in a private folder of the
// user's runtime folder ($XDG_RUNTIME_DIR/Kelvor, 0700); a later launch asks
// it, over that socket, to show its window and then exits. Only processes of
// the same user are answered (the peer's credentials are checked), a few at a
// time, and the socket keeps answering through a flood of idle connections
// or a shortage of descriptors (SingleInstanceServer).
// The listening side is main-thread only; askToShowWindow() blocks and may
// run on any thread.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,    // this process runs Kelvor; requests arrive as signals
        secondary,  // another process runs Kelvor
        unavailable // no private folder or socket: run without the guard
    };

    // The folder under the runtime folder.
    static QString defaultDirectory();

    explicit SingleInstance(QString directory = defaultDirectory(), SingleInstanceServer::Limits limits = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to become the running instance. Call once.
    Role claim();

    // Asks the running instance to show its window; true once it answered.
    static bool askToShowWindow(const QString& directory,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Hands a URL the desktop opened with Kelvor (a sign-in callback) to the
    // running instance; true once it answered. URLs of 4 KB or more are not sent.
    static bool askToOpenURL(const QString& directory, const QString& url,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    [[nodiscard]] QString socketPath() const;
    [[nodiscard]] const SingleInstanceServer& server() const { return server_; }

signals:
    void showWindowRequested();
    // A URL from a later launch; not yet checked beyond its length.
    void openURLRequested(const QString& url);

private:
    bool answer(const QByteArray& request);
    static bool ask(const QString& directory, const QByteArray& request, std::chrono::milliseconds timeout);

    QString directory_;
    std::unique_ptr<QLockFile> lock_;
    SingleInstanceServer server_;
};

} // namespace kelvor::app
