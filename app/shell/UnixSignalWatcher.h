#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <initializer_list>
#include <memory>

namespace kelvor::app {

// Turns SIGTERM and SIGINT into a signal on the main thread: the handler only
// writes the signal's number to a pipe the main thread watches. One watcher
// per process; it restores the default handlers when it goes.
class UnixSignalWatcher final : public QObject {
    Q_OBJECT

public:
    explicit UnixSignalWatcher(std::initializer_list<int> numbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

signals:
    void received(int signalNumber);

private:
    void drain();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<int> watched_;
};

} // namespace kelvor::app
