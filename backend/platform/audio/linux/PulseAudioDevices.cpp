#include "platform/audio/linux/PulseAudioDevices.h"

#include "platform/audio/linux/PulseConnection.h"
#include "platform/audio/linux/PulseSystemAudioStream.h"

#include <charconv>
#include <map>
#include <optional>
#include <pulse/pulseaudio.h>
#include <set>
#include <utility>

namespace kelvor {

namespace {

struct DeviceInfo {
    bool found = false;
    pa_sample_spec spec{};
    std::string monitorSource;
};

template <typename Info> void storeDevice(const Info* info, int eol, DeviceInfo& out) {
    if (eol == 0 && info != nullptr) {
        out.found = true;
        out.spec = info->sample_spec;
        if constexpr (std::is_same_v<Info, pa_sink_info>) {
            out.monitorSource = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
        }
    }
}

struct DeviceQuery {
    PulseConnection* connection;
    DeviceInfo info;
};

DeviceInfo sourceInfo(PulseConnection& connection, const std::string& name) {
    DeviceQuery query{&connection, {}};
    connection.await(pa_context_get_source_info_by_name(
                         connection.context(), name.c_str(),
                         [](pa_context*, const pa_source_info* info, int eol, void* data) {
                             auto* q = static_cast<DeviceQuery*>(data);
                             storeDevice(info, eol, q->info);
                             q->connection->signal();
                         },
                         &query),
                     "cannot read the default input device");
    return query.info;
}

DeviceInfo sinkInfo(PulseConnection& connection, const std::string& name) {
    DeviceQuery query{&connection, {}};
    connection.await(pa_context_get_sink_info_by_name(
                         connection.context(), name.c_str(),
                         [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                             auto* q = static_cast<DeviceQuery*>(data);
                             storeDevice(info, eol, q->info);
                             q->connection->signal();
                         },
                         &query),
                     "cannot read the default output device");
    return query.info;
}

AudioFormat formatOf(const pa_sample_spec& spec) {
    return AudioFormat{static_cast<int>(spec.rate), static_cast<int>(spec.channels)};
}

// The default input device.
struct ResolvedDevice {
    std::string source;
    AudioFormat format;
};

ResolvedDevice defaultMicrophone(PulseConnection& connection) {
    const auto defaults = connection.serverDefaults();
    if (defaults.source.empty()) {
        throw AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_NOENTITY, "no default input device");
    }
    const DeviceInfo info = sourceInfo(connection, defaults.source);
    if (!info.found || info.spec.rate == 0 || info.spec.channels == 0) {
        throw AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_NOENTITY,
                               "the default input device has no usable format");
    }
    return {defaults.source, formatOf(info.spec)};
}

// A record stream of the default input device on its own connection, cut
// into buffers of framesPerBuffer frames.
class PulseMicrophoneStream final : public AudioCaptureStream {
public:
    PulseMicrophoneStream(AudioFormat format, AudioDevices::BufferHandler handler)
        : format_(format), handler_(std::move(handler)) {
        if (format.sampleRate <= 0 || format.channelCount <= 0 ||
            format.channelCount > static_cast<int>(PA_CHANNELS_MAX)) {
            throw AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_INVALID,
                                   "unusable capture format");
        }
        const PulseConnection::Lock lock(connection_);
        const ResolvedDevice device = defaultMicrophone(connection_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                                  static_cast<std::uint8_t>(format.channelCount)};
        stream_ = pa_stream_new(connection_.context(), "Kelvor microphone", &spec, nullptr);
        if (stream_ == nullptr) {
            throw pulseErrorOf(pa_context_errno(connection_.context()), "cannot create a capture stream");
        }
        pa_stream_set_state_callback(
            stream_,
            [](pa_stream*, void* self) { static_cast<PulseMicrophoneStream*>(self)->connection_.signal(); },
            this);
        pa_stream_set_read_callback(
            stream_,
            [](pa_stream*, std::size_t, void* self) { static_cast<PulseMicrophoneStream*>(self)->read(); },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize =
            static_cast<std::uint32_t>(AudioDevices::framesPerBuffer * pa_frame_size(&spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, device.source.c_str(), &attributes, flags) < 0) {
            const int code = pa_context_errno(connection_.context());
            release();
            throw pulseErrorOf(code, "cannot start capturing");
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                const int code = pa_context_errno(connection_.context());
                release();
                throw pulseErrorOf(code, "cannot start capturing");
            }
            pa_threaded_mainloop_wait(connection_.loop());
        }
    }

    ~PulseMicrophoneStream() override { stop(); }

    void stop() override {
        {
            const PulseConnection::Lock lock(connection_);
            if (stream_ == nullptr) {
                return;
            }
            release();
        }
        // The loop no longer reads: hand over what is left, on this thread.
        if (!pending_.empty()) {
            deliver(std::move(pending_));
            pending_.clear();
        }
    }

private:
    // With the loop's lock held.
    void release() {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // On the loop's thread.
    void read() {
        const std::size_t channels = static_cast<std::size_t>(format_.channelCount);
        while (stream_ != nullptr && pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
                break;
            }
            const std::size_t count = bytes / sizeof(float);
            if (data == nullptr) {
                pending_.insert(pending_.end(), count, 0.0f); // a hole: keep the timeline
            } else {
                const auto* samples = static_cast<const float*>(data);
                pending_.insert(pending_.end(), samples, samples + count);
            }
            pa_stream_drop(stream_);
        }
        const std::size_t whole = AudioDevices::framesPerBuffer * channels;
        std::size_t offset = 0;
        while (pending_.size() - offset >= whole) {
            deliver(std::vector<float>(pending_.begin() + static_cast<std::ptrdiff_t>(offset),
                                       pending_.begin() + static_cast<std::ptrdiff_t>(offset + whole)));
            offset += whole;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    void deliver(std::vector<float> samples) {
        const std::size_t channels = static_cast<std::size_t>(format_.channelCount);
        samples.resize(samples.size() / channels * channels);
        if (!samples.empty()) {
            handler_(AudioBuffer{format_, std::move(samples)});
        }
    }

    PulseConnection connection_;
    const AudioFormat format_;
    const AudioDevices::BufferHandler handler_;
    pa_stream* stream_ = nullptr;
    std::vector<float> pending_; // the loop's thread, then stop()
};

} // namespace

AudioFormat PulseAudioDevices::microphoneFormat() {
    PulseConnection connection;
    const PulseConnection::Lock lock(connection);
    return defaultMicrophone(connection).format;
}

std::unique_ptr<AudioCaptureStream> PulseAudioDevices::startMicrophone(AudioFormat format,
                                                                       BufferHandler handler) {
    return std::make_unique<PulseMicrophoneStream>(format, std::move(handler));
}

AudioFormat PulseAudioDevices::systemAudioFormat() {
    PulseConnection connection;
    const PulseConnection::Lock lock(connection);
    // The default output's rate spares most streams a conversion; without one, 48 kHz.
    int rate = 48000;
    if (const auto defaults = connection.serverDefaults(); !defaults.sink.empty()) {
        if (const DeviceInfo info = sinkInfo(connection, defaults.sink); info.found && info.spec.rate > 0) {
            rate = static_cast<int>(info.spec.rate);
        }
    }
    return AudioFormat{rate, 2};
}

std::unique_ptr<AudioCaptureStream>
PulseAudioDevices::startSystemAudio(AudioFormat format, BufferHandler handler, FailureHandler onFailure) {
    return std::make_unique<PulseSystemAudioStream>(format, std::move(handler), std::move(onFailure));
}

std::vector<std::int32_t> PulseAudioDevices::processesCapturingInput() {
    struct Query {
        PulseConnection* connection;
        std::set<std::uint32_t> monitors;
        std::map<std::uint32_t, std::int32_t> clients; // client index → its process
        struct Output {
            std::uint32_t source;
            std::uint32_t client;
            bool corked;
            std::optional<std::int32_t> processID;
        };
        std::vector<Output> outputs;
    };
    PulseConnection connection;
    const PulseConnection::Lock lock(connection);
    Query query{&connection, {}, {}, {}};
    connection.await(pa_context_get_source_info_list(
                         connection.context(),
                         [](pa_context*, const pa_source_info* info, int eol, void* data) {
                             auto* q = static_cast<Query*>(data);
                             if (eol == 0 && info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX) {
                                 q->monitors.insert(info->index);
                             }
                             q->connection->signal();
                         },
                         &query),
                     "cannot list the input devices");
    connection.await(pa_context_get_client_info_list(
                         connection.context(),
                         [](pa_context*, const pa_client_info* info, int eol, void* data) {
                             auto* q = static_cast<Query*>(data);
                             if (eol == 0 && info != nullptr) {
                                 if (const auto id = pulseProcessIDOf(info->proplist)) {
                                     q->clients.emplace(info->index, *id);
                                 }
                             }
                             q->connection->signal();
                         },
                         &query),
                     "cannot list the sound server's clients");
    connection.await(pa_context_get_source_output_info_list(
                         connection.context(),
                         [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                             auto* q = static_cast<Query*>(data);
                             if (eol == 0 && info != nullptr) {
                                 q->outputs.push_back({info->source, info->client, info->corked != 0,
                                                       pulseProcessIDOf(info->proplist)});
                             }
                             q->connection->signal();
                         },
                         &query),
                     "cannot list the recording streams");
    std::vector<std::int32_t> processes;
    std::set<std::int32_t> seen;
    for (const auto& output : query.outputs) {
        if (output.corked || query.monitors.contains(output.source)) {
            continue;
        }
        // The stream names its process; else the client that owns it does.
        std::optional<std::int32_t> processID = output.processID;
        if (const auto client = query.clients.find(output.client);
            !processID && client != query.clients.end()) {
            processID = client->second;
        }
        if (processID && seen.insert(*processID).second) {
            processes.push_back(*processID);
        }
    }
    return processes;
}

AudioInputAvailability PulseAudioDevices::inputAvailability() {
    struct Query {
        PulseConnection* connection;
        bool hasInput = false;
    };
    try {
        PulseConnection connection;
        const PulseConnection::Lock lock(connection);
        Query query{&connection};
        connection.await(pa_context_get_source_info_list(
                             connection.context(),
                             [](pa_context*, const pa_source_info* info, int eol, void* data) {
                                 auto* q = static_cast<Query*>(data);
                                 if (eol == 0 && info != nullptr &&
                                     info->monitor_of_sink == PA_INVALID_INDEX) {
                                     q->hasInput = true;
                                 }
                                 q->connection->signal();
                             },
                             &query),
                         "cannot list the input devices");
        return query.hasInput ? AudioInputAvailability::available : AudioInputAvailability::noInputDevice;
    } catch (const AudioDeviceError&) {
        return AudioInputAvailability::serverUnreachable;
    }
}

std::shared_ptr<AudioDevices> platformAudioDevices() {
    static const std::shared_ptr<AudioDevices> devices = std::make_shared<PulseAudioDevices>();
    return devices;
}

} // namespace kelvor
