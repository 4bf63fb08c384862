#include "platform/audio/linux/PulseDeviceChoices.h"

#include "platform/audio/linux/PulseConnection.h"

#include <algorithm>

namespace kelvor {

std::optional<PulseInput> defaultPulseInput(PulseConnection& connection) {
    const std::string name = connection.serverDefaults().source;
    if (name.empty()) {
        return std::nullopt;
    }
    struct Query {
        PulseConnection* connection;
        std::optional<PulseInput> input;
    } query{&connection, std::nullopt};
    connection.await(pa_context_get_source_info_by_name(
                         connection.context(), name.c_str(),
                         [](pa_context*, const pa_source_info* info, int eol, void* data) {
                             auto* q = static_cast<Query*>(data);
                             if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX &&
                                 info->name != nullptr) {
                                 q->input = PulseInput{info->index, info->name, info->sample_spec};
                             }
                             q->connection->signal();
                         },
                         &query),
                     "cannot read the default input device");
    return query.input;
}

pa_subscription_mask_t PulseSystemAudioChoice::events() const {
    return static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
}

PulseSourceChoice::Choice PulseSystemAudioChoice::choose(PulseConnection& connection) {
    struct Sink {
        std::uint32_t index;
        std::string name;
        std::string monitor;
        std::uint32_t ownerModule;
    };
    struct Input {
        std::uint32_t sink;
        std::uint32_t client;
        std::uint32_t ownerModule;
    };
    struct Query {
        PulseConnection* connection;
        std::vector<Sink> sinks;
        std::vector<Input> inputs;
    } query{&connection, {}, {}};
    const std::string defaultSink = connection.serverDefaults().sink;
    connection.await(pa_context_get_sink_info_list(
                         connection.context(),
                         [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                             auto* q = static_cast<Query*>(data);
                             if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
                                 q->sinks.push_back({info->index, info->name != nullptr ? info->name : "",
                                                     info->monitor_source_name, info->owner_module});
                             }
                             q->connection->signal();
                         },
                         &query),
                     "cannot list the output devices");
    connection.await(pa_context_get_sink_input_info_list(
                         connection.context(),
                         [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                             auto* q = static_cast<Query*>(data);
                             if (eol == 0 && info != nullptr) {
                                 q->inputs.push_back({info->sink, info->client, info->owner_module});
                             }
                             q->connection->signal();
                         },
                         &query),
                     "cannot list the playback streams");
    // The default output, and every output an application plays to.
    std::vector<const Sink*> chosen;
    for (const Sink& sink : query.sinks) {
        const bool played = std::ranges::any_of(query.inputs, [&](const Input& input) {
            return input.sink == sink.index && input.client != PA_INVALID_INDEX;
        });
        if (played || sink.name == defaultSink) {
            chosen.push_back(&sink);
        }
    }
    // A device a module made to pass its audio on (a combined or filtering
    // output) feeds others through streams of that module: when one it feeds
    // is recorded, that one already holds its audio, and recording both would
    // hear it twice.
    const auto feeds = [&](const Sink& from, const Sink& to) {
        return from.ownerModule != PA_INVALID_INDEX &&
               std::ranges::any_of(query.inputs, [&](const Input& input) {
                   return input.sink == to.index && input.ownerModule == from.ownerModule;
               });
    };
    for (bool removed = true; removed;) {
        removed = false;
        for (auto it = chosen.begin(); it != chosen.end(); ++it) {
            const Sink& sink = **it;
            if (std::ranges::any_of(
                    chosen, [&](const Sink* other) { return other != &sink && feeds(sink, *other); })) {
                chosen.erase(it);
                removed = true;
                break;
            }
        }
    }
    Choice choice;
    for (const Sink& sink : query.sinks) {
        choice.open.push_back({sink.index, sink.monitor});
    }
    for (const Sink* sink : chosen) {
        choice.mixed.insert(sink->index);
    }
    return choice;
}

pa_subscription_mask_t PulseMicrophoneChoice::events() const {
    return PA_SUBSCRIPTION_MASK_SOURCE;
}

PulseSourceChoice::Choice PulseMicrophoneChoice::choose(PulseConnection& connection) {
    Choice choice;
    if (const auto input = defaultPulseInput(connection)) {
        choice.open.push_back({input->index, input->name});
        choice.mixed.insert(input->index);
    }
    return choice;
}

} // namespace kelvor
