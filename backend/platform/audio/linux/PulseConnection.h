#pragma once

#include "platform/audio/AudioDevices.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <pulse/pulseaudio.h>
#include <string>

namespace kelvor {

// The sound server's error `code` as our error, with `what` before its text.
AudioDeviceError pulseErrorOf(int code, const std::string& what);
// The process a stream or client names in its properties, if a valid one.
std::optional<std::int32_t> pulseProcessIDOf(const pa_proplist* properties);

// A connected context on its own threaded main loop. The constructor connects
// (throwing AudioDeviceError when the server cannot be reached); every other
// member but failed() and the destructor expects the loop's lock (Lock) to be
// held. The destructor stops the loop: never destroy it on the loop's thread.
class PulseConnection {
public:
    class Lock {
    public:
        explicit Lock(PulseConnection& connection) : loop_(connection.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    [[nodiscard]] pa_context* context() const noexcept { return context_; }
    [[nodiscard]] pa_threaded_mainloop* loop() const noexcept { return loop_; }
    // The server went away or refused us after connecting. From any thread.
    [[nodiscard]] bool failed() const noexcept { return failed_.load(); }

    // Wakes a thread waiting in await() or wait().
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    void wait() { pa_threaded_mainloop_wait(loop_); }

    // Waits for an operation whose callbacks call signal(); throws when the
    // connection fails meanwhile.
    void await(pa_operation* operation, const char* what);

    struct ServerDefaults {
        std::string sink;
        std::string source;
    };
    ServerDefaults serverDefaults();

private:
    static void stateChanged(pa_context* context, void* self);
    void connect();
    void close() noexcept;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> failed_{false};
};

} // namespace kelvor
