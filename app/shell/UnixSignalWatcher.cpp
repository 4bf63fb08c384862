#include "shell/UnixSignalWatcher.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

volatile std::sig_atomic_t writeEnd = -1;

extern "C" void forwardSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> numbers, QObject* parent)
    : QObject(parent), watched_(numbers) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalWatcher::drain);
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : watched_) {
        ::sigaction(number, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher() {
    for (const int number : watched_) {
        std::signal(number, SIG_DFL);
    }
    notifier_.reset();
    writeEnd = -1;
    for (const int end : pipe_) {
        if (end >= 0) {
            ::close(end);
        }
    }
}

void UnixSignalWatcher::drain() {
    unsigned char number = 0;
    while (::read(pipe_[0], &number, 1) == 1) {
        emit received(number);
    }
}

} // namespace kelvor::app
