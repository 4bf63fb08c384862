#include "platform/audio/linux/PulseSystemAudioStream.h"

#include "platform/audio/linux/PulseConnection.h"
#include "runtime/Log.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace kelvor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Enough queued per stream to ride out the server's delivery in bursts, and
// no more: the echo canceller meets this delay as part of the far end's lag.
constexpr std::size_t primeBuffers = 2;
// Beyond this a stream's oldest audio goes (a held-up handler, a drifting device clock).
constexpr std::chrono::milliseconds maxQueued{400};

auto systemAudioLog() {
    return Log::category("meetings.capture");
}

} // namespace

PulseSystemAudioStream::PulseSystemAudioStream(AudioFormat format, AudioDevices::BufferHandler handler,
                                               AudioDevices::FailureHandler onFailure)
    : format_(format),
      handler_(std::move(handler)),
      onFailure_(std::move(onFailure)),
      mixer_(format.channelCount, primeBuffers * AudioDevices::framesPerBuffer,
             static_cast<std::size_t>(format.sampleRate) * static_cast<std::size_t>(maxQueued.count()) /
                 1000) {
    if (format.sampleRate <= 0 || format.channelCount <= 0 ||
        format.channelCount > static_cast<int>(PA_CHANNELS_MAX)) {
        throw AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_INVALID, "unusable capture format");
    }
    connect();
    pacer_ = spawn([this](const std::stop_token& stop) { run(stop); });
}

PulseSystemAudioStream::~PulseSystemAudioStream() {
    stop();
}

void PulseSystemAudioStream::stop() {
    pacer_.stopAndJoin();
    if (!stopped_) {
        stopped_ = true;
        disconnect();
    }
}

void PulseSystemAudioStream::connect() {
    auto connection = std::make_unique<PulseConnection>();
    {
        const PulseConnection::Lock lock(*connection);
        pa_context_set_subscribe_callback(
            connection->context(),
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                static_cast<PulseSystemAudioStream*>(self)->reconcileWanted_.store(true);
            },
            this);
        struct Subscribed {
            PulseConnection* connection;
        } subscribed{connection.get()};
        connection->await(
            pa_context_subscribe(
                connection->context(),
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                    PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                    PA_SUBSCRIPTION_MASK_SERVER),
                [](pa_context*, int, void* data) { static_cast<Subscribed*>(data)->connection->signal(); },
                &subscribed),
            "cannot follow the sound server's devices");
    }
    connection_ = std::move(connection);
    try {
        const PulseConnection::Lock lock(*connection_);
        reconcile();
    } catch (...) {
        disconnect();
        throw;
    }
    lastReconcile_ = SteadyClock::now();
}

void PulseSystemAudioStream::disconnect() {
    if (!connection_) {
        return;
    }
    {
        const PulseConnection::Lock lock(*connection_);
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        for (const auto& recording : recordings_) {
            endRecording(*recording);
        }
        recordings_.clear();
    }
    connection_.reset();
    mixer_.clear();
}

void PulseSystemAudioStream::run(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    const auto start = SteadyClock::now();
    const auto frames = static_cast<std::int64_t>(AudioDevices::framesPerBuffer);
    std::int64_t delivered = 0;
    for (;;) {
        const auto next =
            start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                        static_cast<double>(delivered + frames) / format_.sampleRate));
        {
            std::unique_lock lock(mutex);
            if (wake.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) {
                return;
            }
        }
        const auto now = SteadyClock::now();
        if (!maintain(now)) {
            return;
        }
        // Everything due by now, so a late wake (or a slow handler) never
        // shortens the timeline: it stays the clock's.
        const auto due = static_cast<std::int64_t>(std::chrono::duration<double>(now - start).count() *
                                                   format_.sampleRate);
        while (due - delivered >= frames && !stop.stop_requested()) {
            handler_(AudioBuffer{format_, mixer_.pull(AudioDevices::framesPerBuffer)});
            delivered += frames;
        }
    }
}

bool PulseSystemAudioStream::maintain(SteadyClock::time_point now) {
    if (connection_ && connection_->failed()) {
        {
            const PulseConnection::Lock lock(*connection_);
            lastError_ = pa_context_errno(connection_->context());
        }
        systemAudioLog()->warn("system audio lost the sound server");
        disconnect();
        lostSince_ = now;
        lastAttempt_ = now - reconnectInterval;
    }
    if (!connection_) {
        if (now - lastAttempt_ >= reconnectInterval) {
            lastAttempt_ = now;
            try {
                connect();
                lostSince_.reset();
                return true;
            } catch (const AudioDeviceError& error) {
                lastError_ = error.code();
            }
        }
        if (lostSince_ && now - *lostSince_ >= reconnectLimit) {
            if (onFailure_) {
                onFailure_(AudioDeviceError(AudioDeviceError::Case::failed, lastError_,
                                            "system audio lost the sound server"));
            }
            return false;
        }
        return true;
    }
    if (reconcileWanted_.exchange(false) || now - lastReconcile_ >= reconcileInterval) {
        lastReconcile_ = now;
        const PulseConnection::Lock lock(*connection_);
        try {
            reconcile();
        } catch (const AudioDeviceError&) {
            // The connection is failing: the next turn makes a new one.
        }
    }
    return true;
}

PulseSystemAudioStream::Outputs PulseSystemAudioStream::outputs() {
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
    } query{connection_.get(), {}, {}};
    PulseConnection& connection = *connection_;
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
    Outputs outputs;
    for (const Sink& sink : query.sinks) {
        outputs.all.push_back({sink.index, sink.monitor});
    }
    for (const Sink* sink : chosen) {
        outputs.mixed.insert(sink->index);
    }
    return outputs;
}

void PulseSystemAudioStream::reconcile() {
    const Outputs current = outputs();
    // Every device's monitor is kept open, mixed or not, so that a stream
    // moving to another device is heard there at once.
    std::erase_if(recordings_, [&](const std::unique_ptr<Recording>& recording) {
        const bool present = !recording->ended && std::ranges::any_of(current.all, [&](const Output& output) {
            return output.sink == recording->sink;
        });
        if (!present) {
            endRecording(*recording);
        }
        return !present;
    });
    for (const Output& output : current.all) {
        const bool recorded =
            std::ranges::any_of(recordings_, [&](const std::unique_ptr<Recording>& recording) {
                return recording->sink == output.sink;
            });
        if (!recorded) {
            record(output);
        }
    }
    for (const auto& recording : recordings_) {
        const bool mixed = current.mixed.contains(recording->sink);
        if (recording->mixed && !mixed) {
            mixer_.remove(recording->source);
        }
        recording->mixed = mixed;
    }
}

void PulseSystemAudioStream::record(const Output& output) {
    pa_context* context = connection_->context();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channelCount)};
    auto recording =
        std::make_unique<Recording>(Recording{this, nullptr, output.sink, nextSource_++, false, false});
    recording->stream = pa_stream_new(context, "Kelvor system audio", &spec, nullptr);
    if (recording->stream == nullptr) {
        return;
    }
    pa_stream_set_state_callback(
        recording->stream,
        [](pa_stream* stream, void* data) {
            auto* recording = static_cast<Recording*>(data);
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                // Ended by the server (its device went): look again at once.
                recording->ended = true;
                recording->owner->reconcileWanted_.store(true);
            }
        },
        recording.get());
    pa_stream_set_read_callback(
        recording->stream,
        [](pa_stream*, std::size_t, void* data) {
            auto* recording = static_cast<Recording*>(data);
            recording->owner->readFrom(*recording);
        },
        recording.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(AudioDevices::framesPerBuffer * pa_frame_size(&spec));
    // Never moved elsewhere by the server: a recording that follows its device
    // going could land on a microphone. It ends instead and is made anew. An
    // idle device may still sleep.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(recording->stream, output.monitor.c_str(), &attributes, flags) < 0) {
        endRecording(*recording);
        return;
    }
    recordings_.push_back(std::move(recording));
}

void PulseSystemAudioStream::endRecording(Recording& recording) {
    if (recording.stream != nullptr) {
        pa_stream_set_read_callback(recording.stream, nullptr, nullptr);
        pa_stream_set_state_callback(recording.stream, nullptr, nullptr);
        pa_stream_disconnect(recording.stream);
        pa_stream_unref(recording.stream);
        recording.stream = nullptr;
    }
    recording.ended = true;
    mixer_.remove(recording.source);
}

void PulseSystemAudioStream::readFrom(Recording& recording) {
    std::vector<float> samples;
    while (recording.stream != nullptr && pa_stream_readable_size(recording.stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(recording.stream, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        const std::size_t count = bytes / sizeof(float);
        if (data == nullptr) {
            samples.insert(samples.end(), count, 0.0f); // a hole: keep the stream's own timeline
        } else {
            const auto* first = static_cast<const float*>(data);
            samples.insert(samples.end(), first, first + count);
        }
        pa_stream_drop(recording.stream);
    }
    if (recording.mixed && !samples.empty()) {
        mixer_.push(recording.source, samples);
    }
}

} // namespace kelvor
