#include "platform/audio/linux/PulseAudioDevices.h"

#include "platform/audio/linux/PulseConnection.h"
#include "platform/audio/linux/PulseDeviceChoices.h"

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

} // namespace

AudioFormat PulseAudioDevices::microphoneFormat() {
    PulseConnection connection;
    const PulseConnection::Lock lock(connection);
    const auto input = defaultPulseInput(connection);
    if (!input || input->spec.rate == 0 || input->spec.channels == 0) {
        throw AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_NOENTITY,
                               "no usable default input device");
    }
    return formatOf(input->spec);
}

std::unique_ptr<AudioCaptureStream>
PulseAudioDevices::startMicrophone(AudioFormat format, BufferHandler handler, FailureHandler onFailure) {
    return std::make_unique<PulseFollowingStream>(format, std::make_unique<PulseMicrophoneChoice>(),
                                                  PulseFollowingStream::Options{.label = "microphone",
                                                                                .needsSource = true,
                                                                                .confirmStart = true,
                                                                                .letDevicesSleep = false,
                                                                                .paced = false},
                                                  std::move(handler), std::move(onFailure));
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
    return std::make_unique<PulseFollowingStream>(format, std::make_unique<PulseSystemAudioChoice>(),
                                                  PulseFollowingStream::Options{.label = "system audio",
                                                                                .needsSource = false,
                                                                                .confirmStart = false,
                                                                                .letDevicesSleep = true,
                                                                                .paced = true},
                                                  std::move(handler), std::move(onFailure));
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
