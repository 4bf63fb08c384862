#include "platform/audio/linux/PulseConnection.h"

#include <charconv>
#include <string_view>

namespace kelvor {

AudioDeviceError pulseErrorOf(int code, const std::string& what) {
    const auto which = code == PA_ERR_ACCESS     ? AudioDeviceError::Case::accessDenied
                       : code == PA_ERR_NOENTITY ? AudioDeviceError::Case::noDevice
                                                 : AudioDeviceError::Case::failed;
    return {which, code, what + ": " + pa_strerror(code)};
}

std::optional<std::int32_t> pulseProcessIDOf(const pa_proplist* properties) {
    const char* text =
        properties != nullptr ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    std::int32_t id = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), id);
    if (error != std::errc{} || end != view.data() + view.size() || id <= 0) {
        return std::nullopt;
    }
    return id;
}

PulseConnection::PulseConnection() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        throw AudioDeviceError(AudioDeviceError::Case::failed, 0,
                               "cannot create the sound server's main loop");
    }
    try {
        connect();
    } catch (...) {
        close();
        throw;
    }
}

PulseConnection::~PulseConnection() {
    close();
}

void PulseConnection::stateChanged(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        connection->failed_.store(true);
    }
    connection->signal();
}

void PulseConnection::await(pa_operation* operation, const char* what) {
    if (operation == nullptr) {
        throw pulseErrorOf(pa_context_errno(context_), what);
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            throw pulseErrorOf(pa_context_errno(context_), what);
        }
        wait();
    }
    pa_operation_unref(operation);
}

PulseConnection::ServerDefaults PulseConnection::serverDefaults() {
    struct Query {
        PulseConnection* connection;
        ServerDefaults defaults;
    } query{this, {}};
    auto* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            if (info != nullptr) {
                q->defaults.sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
                q->defaults.source = info->default_source_name != nullptr ? info->default_source_name : "";
            }
            q->connection->signal();
        },
        &query);
    await(op, "cannot read the sound server's defaults");
    return query.defaults;
}

void PulseConnection::connect() {
    const Lock lock(*this);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kelvor");
    if (context_ == nullptr) {
        throw AudioDeviceError(AudioDeviceError::Case::failed, 0, "cannot create a sound server context");
    }
    pa_context_set_state_callback(context_, &PulseConnection::stateChanged, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        throw pulseErrorOf(pa_context_errno(context_), "cannot reach the sound server");
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            throw pulseErrorOf(pa_context_errno(context_), "cannot reach the sound server");
        }
        wait();
    }
}

void PulseConnection::close() noexcept {
    if (loop_ == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

} // namespace kelvor
