#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

class QSocketNotifier;

namespace kelvor::app {

// The listening side of the instance socket: a Unix socket whose peers each
// send one request line and get "ok\n" when the handler takes it. Only peers
// of the same user are served. It stays up under pressure: at most
// `maxConnections` peers are served at once (the others wait in the listen
// queue), a peer that has not sent its line within `requestTimeout` is
// closed, and a shortage of descriptors or memory pauses accepting for
// `retryAfterShortage` instead of ending it.
//
// Main thread only (the thread it was created on). It owns its socket and
// removes the socket's file when it closes.
class SingleInstanceServer final : public QObject {
    Q_OBJECT

public:
    struct Limits {
        int maxConnections = 8;
        std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(2000);
        std::chrono::milliseconds retryAfterShortage = std::chrono::milliseconds(250);
    };

    // Takes a request line without its newline; true when it was understood.
    using Handler = std::function<bool(const QByteArray& request)>;
    // Longer requests are refused.
    static constexpr qint64 maxRequestBytes = 4096 + 8;
    // What a peer reads back when its request was taken.
    static constexpr std::string_view acknowledgement = "ok\n";

    SingleInstanceServer(Handler handler, Limits limits, QObject* parent = nullptr);
    ~SingleInstanceServer() override;
    SingleInstanceServer(const SingleInstanceServer&) = delete;
    SingleInstanceServer& operator=(const SingleInstanceServer&) = delete;

    // Listens at `path`, replacing a socket file left there; false when it
    // cannot (the path is too long for a socket, or the OS refuses).
    bool listen(const QString& path);
    void close();

    // Peers being served now.
    [[nodiscard]] int connectionCount() const { return connections_; }
    // Shortages that paused accepting so far.
    [[nodiscard]] int shortages() const { return shortages_; }

private:
    void acceptPending();
    void serve(int descriptor);
    void connectionEnded();
    void pauseAfterShortage(int error);

    Handler handler_;
    Limits limits_;
    int listener_ = -1;
    QString path_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    int connections_ = 0;
    int shortages_ = 0;
    // The error of a shortage not yet over; logged once it is (logging may
    // itself need a descriptor).
    int shortageError_ = 0;
};

} // namespace kelvor::app
