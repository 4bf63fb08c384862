#include "platform/audio/linux/PulseFollowingStream.h"

#include "platform/audio/linux/PulseConnection.h"
#include "runtime/Log.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kelvor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Enough queued per stream to ride out the server's delivery in bursts, and
// no more: the echo canceller meets this delay as part of the far end's lag.
constexpr std::size_t primeBuffers = 2;
// A stream that stays this far ahead of the handler, between two looks this
// far apart, loses its oldest audio (a drifting device clock); a device that
// delivers in bursts of up to a look's length keeps all of it.
constexpr std::chrono::milliseconds maxQueued{400};
constexpr std::chrono::milliseconds trimInterval{3000};

std::size_t framesIn(const AudioFormat& format, std::chrono::milliseconds span) {
    return static_cast<std::size_t>(format.sampleRate) * static_cast<std::size_t>(span.count()) / 1000;
}

auto captureLog() {
    return Log::category("meetings.capture");
}

} // namespace

PulseFollowingStream::PulseFollowingStream(AudioFormat format, std::unique_ptr<PulseSourceChoice> choice,
                                           Options options, AudioDevices::BufferHandler handler,
                                           AudioDevices::FailureHandler onFailure)
    : format_(format),
      choice_(std::move(choice)),
      options_(std::move(options)),
      handler_(std::move(handler)),
      onFailure_(std::move(onFailure)),
      mixer_(format.channelCount, primeBuffers * AudioDevices::framesPerBuffer, framesIn(format, maxQueued),
             framesIn(format, holdLimit)),
      timeline_(format.sampleRate) {
    if (format.sampleRate <= 0 || format.channelCount <= 0 ||
        format.channelCount > static_cast<int>(PA_CHANNELS_MAX)) {
        throw AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_INVALID, "unusable capture format");
    }
    connect();
    if (options_.confirmStart) {
        int refused = 0;
        {
            const PulseConnection::Lock lock(*connection_);
            awaitRecordings();
            if (!hearsASource()) {
                refused = recordings_.empty() ? PA_ERR_NOENTITY : pa_context_errno(connection_->context());
                refused = refused != 0 ? refused : PA_ERR_UNKNOWN;
            }
        }
        if (refused != 0) {
            disconnect();
            throw refused == PA_ERR_NOENTITY
                ? AudioDeviceError(AudioDeviceError::Case::noDevice, refused,
                                   "no " + options_.label + " device")
                : pulseErrorOf(refused, "cannot start capturing " + options_.label);
        }
    }
    pacer_ = spawn([this](const std::stop_token& stop) { run(stop); });
}

PulseFollowingStream::~PulseFollowingStream() {
    stop();
}

void PulseFollowingStream::stop() {
    const bool wasRunning = pacer_.joinable();
    pacer_.stopAndJoin();
    if (stopped_) {
        return;
    }
    stopped_ = true;
    // What was heard and not yet handed over is the recording's last part.
    std::vector<float> rest;
    if (options_.paced && wasRunning && !failed_ && connection_) {
        const PulseConnection::Lock lock(*connection_);
        rest = mixer_.drain();
    }
    disconnect(); // no read runs from here on
    if (!options_.paced && !failed_) {
        rest = std::move(pending_);
        pending_.clear();
    }
    handOver(rest, true);
}

void PulseFollowingStream::handOver(std::vector<float>& samples, bool all) {
    const std::size_t whole = AudioDevices::framesPerBuffer * static_cast<std::size_t>(format_.channelCount);
    std::size_t from = 0;
    while (samples.size() - from >= whole || (all && samples.size() > from)) {
        const std::size_t count = std::min(whole, samples.size() - from);
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(from);
        handler_(AudioBuffer{format_, std::vector<float>(first, first + static_cast<std::ptrdiff_t>(count))});
        from += count;
    }
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(from));
}

void PulseFollowingStream::connect() {
    auto connection = std::make_unique<PulseConnection>();
    {
        const PulseConnection::Lock lock(*connection);
        pa_context_set_subscribe_callback(
            connection->context(),
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                static_cast<PulseFollowingStream*>(self)->reconcileWanted_.store(true);
            },
            this);
        struct Subscribed {
            PulseConnection* connection;
        } subscribed{connection.get()};
        connection->await(
            pa_context_subscribe(
                connection->context(),
                static_cast<pa_subscription_mask_t>(choice_->events() | PA_SUBSCRIPTION_MASK_SERVER),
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

void PulseFollowingStream::disconnect() {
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

void PulseFollowingStream::run(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    const auto start = SteadyClock::now();
    const auto frames = static_cast<std::int64_t>(AudioDevices::framesPerBuffer);
    const auto period = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / format_.sampleRate));
    std::int64_t delivered = 0;
    auto lastTrim = start;
    for (;;) {
        // Paced: when the next buffer is due. Otherwise the device delivers,
        // and this thread only keeps the connection and the choice current.
        const auto next =
            options_.paced
                ? start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                              static_cast<double>(delivered + frames) / format_.sampleRate))
                : SteadyClock::now() + period;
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
        if (!options_.paced) {
            continue;
        }
        // Everything due by now, so a late wake (or a slow handler) never
        // shortens the timeline: it stays the clock's. What the sources sent
        // meanwhile waited in the mixer.
        const auto dueAt = [&](SteadyClock::time_point when) {
            return static_cast<std::int64_t>(std::chrono::duration<double>(when - start).count() *
                                             format_.sampleRate);
        };
        const std::int64_t due = dueAt(now);
        while (due - delivered >= frames && !stop.stop_requested()) {
            handler_(AudioBuffer{format_, mixer_.pull(AudioDevices::framesPerBuffer)});
            delivered += frames;
        }
        // Only once caught up is a source's lead its own (a faster device
        // clock) rather than audio that waited for a held-up handler.
        if (dueAt(SteadyClock::now()) - delivered < frames && now - lastTrim >= trimInterval) {
            mixer_.trim();
            lastTrim = now;
        }
    }
}

bool PulseFollowingStream::fail(const AudioDeviceError& error) {
    failed_ = true;
    disconnect(); // nothing is read after the end
    if (onFailure_) {
        onFailure_(error);
    }
    return false;
}

bool PulseFollowingStream::maintain(SteadyClock::time_point now) {
    if (connection_ && connection_->failed()) {
        {
            const PulseConnection::Lock lock(*connection_);
            lastError_ = pa_context_errno(connection_->context());
        }
        captureLog()->warn("audio capture lost the sound server");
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
            return fail(AudioDeviceError(AudioDeviceError::Case::failed, lastError_,
                                         options_.label + " lost the sound server"));
        }
        return true;
    }
    bool hears = true;
    {
        const PulseConnection::Lock lock(*connection_);
        if (reconcileWanted_.exchange(false) || now - lastReconcile_ >= reconcileInterval) {
            lastReconcile_ = now;
            try {
                reconcile();
            } catch (const AudioDeviceError&) {
                // The connection is failing: the next turn makes a new one.
            }
        }
        hears = hearsASource();
    }
    if (options_.needsSource) {
        if (hears) {
            silentSince_.reset();
        } else if (!silentSince_) {
            silentSince_ = now;
        } else if (now - *silentSince_ >= reconnectLimit) {
            return fail(AudioDeviceError(AudioDeviceError::Case::noDevice, PA_ERR_NOENTITY,
                                         "no " + options_.label + " device is left"));
        }
    }
    return true;
}

void PulseFollowingStream::reconcile() {
    const PulseSourceChoice::Choice current = choice_->choose(*connection_);
    std::erase_if(recordings_, [&](const std::unique_ptr<Recording>& recording) {
        const bool present = !recording->ended &&
                             std::ranges::any_of(current.open, [&](const PulseSourceChoice::Source& source) {
                                 return source.key == recording->key;
                             });
        if (!present) {
            endRecording(*recording);
        }
        return !present;
    });
    for (const PulseSourceChoice::Source& source : current.open) {
        const bool recorded =
            std::ranges::any_of(recordings_, [&](const std::unique_ptr<Recording>& recording) {
                return recording->key == source.key;
            });
        if (!recorded) {
            record(source);
        }
    }
    for (const auto& recording : recordings_) {
        const bool mixed = current.mixed.contains(recording->key);
        if (recording->mixed && !mixed) {
            mixer_.remove(recording->source);
        }
        recording->mixed = mixed;
    }
}

bool PulseFollowingStream::hearsASource() const {
    return std::ranges::any_of(recordings_, [](const std::unique_ptr<Recording>& recording) {
        return recording->mixed && !recording->ended && recording->stream != nullptr &&
               PA_STREAM_IS_GOOD(pa_stream_get_state(recording->stream));
    });
}

void PulseFollowingStream::awaitRecordings() {
    const auto settled = [this] {
        return std::ranges::all_of(recordings_, [](const std::unique_ptr<Recording>& recording) {
            return recording->ended || recording->stream == nullptr ||
                   pa_stream_get_state(recording->stream) != PA_STREAM_CREATING;
        });
    };
    while (!settled() && !connection_->failed()) {
        connection_->wait();
    }
}

void PulseFollowingStream::record(const PulseSourceChoice::Source& source) {
    pa_context* context = connection_->context();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channelCount)};
    auto recording = std::make_unique<Recording>(Recording{this, nullptr, source.key, nextSource_++});
    const std::string name = "Kelvor " + options_.label;
    recording->stream = pa_stream_new(context, name.c_str(), &spec, nullptr);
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
            recording->owner->connection_->signal();
        },
        recording.get());
    pa_stream_set_read_callback(
        recording->stream,
        [](pa_stream*, std::size_t, void* data) {
            auto* recording = static_cast<Recording*>(data);
            recording->owner->readFrom(*recording);
        },
        recording.get());
    pa_stream_set_suspended_callback(
        recording->stream,
        [](pa_stream* stream, void* data) {
            if (pa_stream_is_suspended(stream) == 1) {
                // Its device stopped delivering and will not make up for the
                // time: when it delivers again, it is taken up anew.
                static_cast<Recording*>(data)->heard = false;
            }
        },
        recording.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(AudioDevices::framesPerBuffer * pa_frame_size(&spec));
    // Never moved elsewhere by the server: a recording that follows its device
    // going could land on a device the choice did not name (a monitor taken
    // for a microphone). It ends instead and is made anew on what the choice
    // names then.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (options_.letDevicesSleep) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    }
    if (pa_stream_connect_record(recording->stream, source.name.c_str(), &attributes, flags) < 0) {
        endRecording(*recording);
        // Kept, ended: a start that confirms reports it; the next look drops it.
        recordings_.push_back(std::move(recording));
        return;
    }
    recordings_.push_back(std::move(recording));
}

void PulseFollowingStream::endRecording(Recording& recording) {
    if (recording.stream != nullptr) {
        pa_stream_set_read_callback(recording.stream, nullptr, nullptr);
        pa_stream_set_state_callback(recording.stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(recording.stream, nullptr, nullptr);
        pa_stream_disconnect(recording.stream);
        pa_stream_unref(recording.stream);
        recording.stream = nullptr;
    }
    recording.ended = true;
    mixer_.remove(recording.source);
}

void PulseFollowingStream::readFrom(Recording& recording) {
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
    if (!recording.mixed || samples.empty()) {
        return;
    }
    if (options_.paced) {
        mixer_.push(recording.source, samples);
        return;
    }
    const auto channels = static_cast<std::size_t>(format_.channelCount);
    // A source taken up anew (another device, a server back, a device woken):
    // the time nothing was heard becomes silence, so the lane keeps the
    // clock's timeline and stays beside the other lane.
    const std::int64_t silence = timeline_.place(
        SteadyClock::now(), static_cast<std::int64_t>(samples.size() / channels), !recording.heard);
    pending_.insert(pending_.end(), static_cast<std::size_t>(silence) * channels, 0.0f);
    recording.heard = true;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    handOver(pending_, false);
}

} // namespace kelvor
