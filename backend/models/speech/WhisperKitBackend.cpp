#include "models/speech/WhisperKitBackend.h"

#include "models/HubClient.h"
#include "models/ModelDownloader.h"
#include "models/ModelSpec.h"
#include "models/speech/Speech.h"
#include "runtime/Log.h"
#include "runtime/TaskContext.h"
#include "toolkit/audio/AudioFile.h"
#include "toolkit/audio/EnergyVad.h"
#include "toolkit/whisper/WhisperPipeline.h"
#include "util/Text.h"

#include <chrono>
#include <cmath>
#include <map>

namespace kelvor {

namespace {

namespace whisper = toolkit::whisper;

constexpr std::size_t kSampleRate = 16000;
// The folder under a speech model's folder named after the toolkit; it ends the missing-bundle message.
constexpr const char* kToolkitSubfolder = "whisperkit";

const std::map<std::string, std::string>& variantTable() {
    static const std::map<std::string, std::string> table = {
        {"kelvorai-app/whisper-large-v3-turbo-4bit", "large-v3-v20240930_turbo_632MB"},
        {"mlx-community/whisper-large-v3-turbo", "large-v3-v20240930_turbo"},
    };
    return table;
}

std::mutex overrideMutex;
WhisperKitBackend::FileTranscriptionOverride fileOverride;
WhisperKitBackend::SampleTranscriptionOverride sampleOverride;

WhisperKitBackend::FileTranscriptionOverride currentFileOverride() {
    const std::lock_guard lock(overrideMutex);
    return fileOverride;
}

WhisperKitBackend::SampleTranscriptionOverride currentSampleOverride() {
    const std::lock_guard lock(overrideMutex);
    return sampleOverride;
}

std::shared_ptr<TimerQueue> processTimers() {
    static const std::shared_ptr<TimerQueue> timers = [] {
        auto queue = std::make_shared<TimerQueue>(Clock::steady());
        queue->start();
        return queue;
    }();
    return timers;
}

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = Log::category("ml.backends.whisperkit");
    return logger;
}

std::filesystem::path modelFolder(const std::string& localName) {
    return ModelDownloader::modelsDirectory() / localName;
}

// What the engine needs beside the weights.
bool hasConfigAndVocabulary(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "config.json", error) &&
           std::filesystem::is_regular_file(folder / "tokenizer.json", error);
}

void ensureWeights(const std::string& modelID, const std::string& localName,
                   const std::function<void(const std::string&)>& progress) {
    if (ModelDownloader::isDownloaded(localName)) {
        return;
    }
    const auto spec = ModelSpec::forHubID(modelID);
    if (!spec) {
        throw DownloaderError::invalidHubID(modelID);
    }
    if (!ModelDownloader::isDownloaded(spec->localName)) {
        ModelDownloader::ensureDownloaded(spec->hubID, spec->localName, progress);
    }
}

// The results' texts joined with one space, cleaned.
std::string joinedText(const std::vector<WhisperKitBackend::RawResult>& results) {
    std::string joined;
    for (const auto& raw : results) {
        joined += (joined.empty() ? "" : " ") + raw.text;
    }
    return WhisperKitBackend::cleanText(joined);
}

void fetchVocabulary(const std::filesystem::path& folder) {
    const auto repository = HubRepositoryID::parse(WhisperKitBackend::vocabularyRepository);
    ModelDownloader::sharedHubClient()->downloadFile(*repository, "main", "tokenizer.json",
                                                     folder / "tokenizer.json");
}

} // namespace

// --- errors ---

WhisperKitBackend::Error::Error(Case kind, std::vector<std::string> payload, const std::string& message)
    : kelvor::Error(message), kind_(kind), payload_(std::move(payload)) {}

WhisperKitBackend::Error WhisperKitBackend::Error::fileNotFound(const std::string& path) {
    return {Case::fileNotFound, {path}, "WhisperKitBackend: audio file not found: " + path};
}

WhisperKitBackend::Error WhisperKitBackend::Error::unsupportedModelID(const std::string& modelID) {
    return {Case::unsupportedModelID,
            {modelID},
            "WhisperKitBackend: no speech engine variant is mapped for " + modelID};
}

WhisperKitBackend::Error WhisperKitBackend::Error::whisperKitModelNotFound(const std::string& localName,
                                                                           const std::string& variant) {
    return {Case::whisperKitModelNotFound,
            {localName, variant},
            "WhisperKitBackend: no Core ML bundle for variant '" + variant + "' under " +
                modelFolder(localName).string() + "/" + kToolkitSubfolder};
}

WhisperKitBackend::Error WhisperKitBackend::Error::noTranscriptionProduced() {
    return {Case::noTranscriptionProduced, {}, "WhisperKitBackend: transcription produced no result"};
}

// --- use and lock guards ---

// Counts a recognition call from construction to destruction.
class WhisperKitBackend::Use {
public:
    explicit Use(WhisperKitBackend& backend) : backend_(backend) { backend_.cancelIdleEviction(); }
    ~Use() { backend_.endUse(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    WhisperKitBackend& backend_;
};

// Owns the inference lock (when there is one) from construction until release or destruction.
class WhisperKitBackend::LockHold {
public:
    LockHold(InferenceLock* lock, std::stop_token stop) : lock_(lock) {
        if (lock_ != nullptr) {
            lock_->acquire(currentInferencePriority(), std::move(stop));
        }
    }
    ~LockHold() { release(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    void release() {
        if (lock_ != nullptr) {
            std::exchange(lock_, nullptr)->release();
        }
    }

private:
    InferenceLock* lock_;
};

// --- construction and state ---

std::shared_ptr<WhisperKitBackend> WhisperKitBackend::create(Options options) {
    return std::shared_ptr<WhisperKitBackend>(new WhisperKitBackend(std::move(options)));
}

WhisperKitBackend::WhisperKitBackend(Options options)
    : modelID_(Speech::resolveModelID(options.modelID)),
      whisperKitModel_(options.whisperKitModel ? *options.whisperKitModel : variantForModelID(modelID_)),
      options_(std::move(options)),
      timers_(options_.timers ? options_.timers : processTimers()) {}

WhisperKitBackend::~WhisperKitBackend() {
    const std::lock_guard lock(mutex_);
    if (idleTimer_) {
        timers_->cancel(*idleTimer_);
    }
}

bool WhisperKitBackend::isPipelineResident() const {
    const std::lock_guard lock(mutex_);
    return pipelineResident_;
}

std::int64_t WhisperKitBackend::inFlight() const {
    const std::lock_guard lock(mutex_);
    return inFlight_;
}

std::uint64_t WhisperKitBackend::idleGeneration() const {
    const std::lock_guard lock(mutex_);
    return idleGeneration_;
}

bool WhisperKitBackend::idleTimerPending() const {
    const std::lock_guard lock(mutex_);
    return idleTimer_.has_value();
}

std::string WhisperKitBackend::engineDescription() const {
    return whisperKitModel_ + " (Kelvor Whisper engine)";
}

void WhisperKitBackend::cancelIdleEviction() {
    const std::lock_guard lock(mutex_);
    ++inFlight_;
    if (idleTimer_) {
        timers_->cancel(*std::exchange(idleTimer_, std::nullopt));
    }
}

void WhisperKitBackend::endUse() {
    const std::lock_guard lock(mutex_);
    if (inFlight_ > 0) {
        --inFlight_;
        if (inFlight_ == 0) {
            scheduleIdleEvictionLocked();
        }
    }
}

void WhisperKitBackend::scheduleIdleEvictionLocked() {
    if (options_.idleEvictionSeconds <= 0.0 || !pipelineResident_) {
        return;
    }
    const std::uint64_t generation = ++idleGeneration_;
    const auto delay = std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(options_.idleEvictionSeconds));
    // An earlier timer is left alone: its generation no longer matches.
    idleTimer_ = timers_->schedule(delay, [weak = weak_from_this(), generation] {
        if (const auto self = weak.lock()) {
            self->idleTimerFired(generation);
        }
    });
}

void WhisperKitBackend::idleTimerFired(std::uint64_t generation) {
    {
        const std::lock_guard lock(mutex_);
        if (generation != idleGeneration_ || inFlight_ != 0) {
            return;
        }
    }
    (void)unloadPipeline();
}

bool WhisperKitBackend::unloadPipeline() {
    std::shared_ptr<const whisper::WhisperPipeline> released;
    bool wasResident = false;
    {
        const std::lock_guard lock(mutex_);
        wasResident = pipelineResident_;
        if (idleTimer_) {
            timers_->cancel(*std::exchange(idleTimer_, std::nullopt));
        }
        pipelineResident_ = false;
        released = std::move(pipeline_);
        pipeline_.reset();
    }
    released.reset(); // frees the model unless a run still holds it
    return wasResident;
}

// --- recognition ---

void WhisperKitBackend::warmUp() {
    if (currentFileOverride()) {
        return;
    }
    (void)loadPipeline();
}

SpeechTranscriptionResult WhisperKitBackend::transcribeFile(const std::string& audioPath,
                                                            const std::string& lane, std::int64_t startMS,
                                                            std::stop_token stop) {
    std::error_code error;
    if (!std::filesystem::exists(audioPath, error)) {
        throw Error::fileNotFound(audioPath);
    }
    const Use use(*this);
    std::vector<RawResult> results;
    {
        LockHold hold(options_.inferenceLock.get(), std::move(stop));
        results = runPipeline(audioPath);
    }
    return {modelID_, buildSegments(results, lane, startMS, modelID_), joinedText(results)};
}

std::string WhisperKitBackend::transcribeSamples(std::span<const float> samples, std::stop_token stop) {
    if (samples.empty()) {
        return {};
    }
    return withInferencePriority(InferencePriority::interactive, [&] {
        const Use use(*this);
        std::vector<RawResult> results;
        {
            LockHold hold(options_.inferenceLock.get(), std::move(stop));
            results = runSamplePipeline(samples);
        }
        return joinedText(results);
    });
}

std::vector<WhisperKitBackend::RawResult> WhisperKitBackend::runPipeline(const std::string& audioPath) {
    if (const auto override = currentFileOverride()) {
        {
            const std::lock_guard lock(mutex_);
            pipelineResident_ = true;
        }
        return override(TranscribeRequest{audioPath, modelID_, whisperKitModel_});
    }
    const auto pipeline = loadPipeline();
    const auto samples = toolkit::readMonoAudio(audioPath, kSampleRate);
    const float threshold = options_.silenceGateEnergyThreshold;
    if (threshold > 0.0f && voicedMilliseconds(samples, threshold) < options_.silenceGateMinVoicedMS) {
        return {RawResult{}};
    }
    std::optional<toolkit::EnergyVad> detector;
    if (threshold > 0.0f) {
        detector.emplace(kSampleRate, 0.1f, 0.0f, threshold);
    }
    const auto transcribed =
        pipeline->transcribe(samples, decodingOptions(), detector ? &*detector : nullptr);
    if (transcribed.empty()) {
        throw Error::noTranscriptionProduced();
    }
    std::vector<RawResult> results;
    for (const auto& t : transcribed) {
        RawResult raw{t.text, {}};
        for (const auto& segment : t.segments) {
            // The engine's times as 32-bit floats, as the results carry them.
            const double start = static_cast<float>(segment.start);
            const double end = static_cast<float>(segment.end);
            raw.segments.push_back({start, end, segment.text, segmentEnergyDBFS(samples, start, end)});
        }
        results.push_back(std::move(raw));
    }
    return results;
}

std::vector<WhisperKitBackend::RawResult>
WhisperKitBackend::runSamplePipeline(std::span<const float> samples) {
    if (const auto override = currentSampleOverride()) {
        {
            const std::lock_guard lock(mutex_);
            pipelineResident_ = true;
        }
        return override(samples);
    }
    const auto pipeline = loadPipeline();
    std::optional<toolkit::EnergyVad> detector;
    if (options_.silenceGateEnergyThreshold > 0.0f) {
        detector.emplace(kSampleRate, 0.1f, 0.0f, options_.silenceGateEnergyThreshold);
    }
    std::vector<RawResult> results;
    for (const auto& t : pipeline->transcribe(samples, decodingOptions(), detector ? &*detector : nullptr)) {
        results.push_back(RawResult{t.text, {}});
    }
    return results;
}

std::shared_ptr<const whisper::WhisperPipeline> WhisperKitBackend::loadPipeline() {
    {
        const std::lock_guard lock(mutex_);
        if (pipeline_) {
            return pipeline_;
        }
    }
    const std::string localName = Speech::localName(modelID_);
    const auto folder = modelFolder(localName);
    ensureWeights(modelID_, localName, {});
    if (!hasConfigAndVocabulary(folder) && options_.download) {
        fetchVocabulary(folder);
    }
    if (!hasConfigAndVocabulary(folder)) {
        throw Error::whisperKitModelNotFound(localName, whisperKitModel_);
    }
    std::shared_ptr<const whisper::WhisperPipeline> pipeline;
    try {
        whisper::WhisperLoadOptions load;
        load.pool = options_.pool;
        pipeline = whisper::WhisperPipeline::loadFolder(folder, load);
    } catch (...) {
        log()->error("speech model load failed");
        throw;
    }
    const std::lock_guard lock(mutex_);
    pipeline_ = pipeline;
    pipelineResident_ = true;
    return pipeline;
}

// --- statics ---

std::string WhisperKitBackend::variantForModelID(const std::string& modelID) {
    const std::string supported = Speech::validate(modelID);
    const auto it = variantTable().find(supported);
    if (it == variantTable().end()) {
        throw Error::unsupportedModelID(supported);
    }
    return it->second;
}

void WhisperKitBackend::downloadSpeechBundle(const std::optional<std::string>& modelID,
                                             const std::function<void(const std::string&)>& progress) {
    const std::string id = Speech::resolveModelID(modelID);
    (void)variantForModelID(id);
    const std::string localName = Speech::localName(id);
    if (!ModelDownloader::isDownloaded(localName)) {
        if (progress) {
            progress("Downloading speech weights…");
        }
        ensureWeights(id, localName, progress);
    }
    if (!hasConfigAndVocabulary(modelFolder(localName))) {
        if (progress) {
            progress("Downloading speech Core ML bundle…");
        }
        fetchVocabulary(modelFolder(localName));
    }
}

bool WhisperKitBackend::isSpeechBundlePresent(const std::optional<std::string>& modelID) {
    try {
        const std::string localName = Speech::localName(Speech::resolveModelID(modelID));
        return ModelDownloader::isDownloaded(localName) && hasConfigAndVocabulary(modelFolder(localName));
    } catch (const kelvor::Error&) {
        return false;
    }
}

void WhisperKitBackend::setFileTranscriptionOverride(FileTranscriptionOverride override) {
    const std::lock_guard lock(overrideMutex);
    fileOverride = std::move(override);
}

void WhisperKitBackend::setSampleTranscriptionOverride(SampleTranscriptionOverride override) {
    const std::lock_guard lock(overrideMutex);
    sampleOverride = std::move(override);
}

void WhisperKitBackend::clearOverrides() {
    const std::lock_guard lock(overrideMutex);
    fileOverride = nullptr;
    sampleOverride = nullptr;
}

const whisper::DecodingOptions& WhisperKitBackend::decodingOptions() {
    static const whisper::DecodingOptions options = [] {
        whisper::DecodingOptions o;
        o.translate = false;
        o.language = std::nullopt;
        o.temperature = 0.0f;
        o.temperatureIncrement = 0.2f;
        o.fallbackCount = 5;
        o.sampleLength = 224;
        o.topK = 5;
        o.timestamps = true;
        o.compressionRatioThreshold = 2.4f;
        o.logProbThreshold = -1.0f;
        o.firstTokenLogProbThreshold = -1.5f;
        o.noSpeechThreshold = 0.6f;
        o.windowClipTime = 1.0f;
        return o;
    }();
    return options;
}

std::int64_t WhisperKitBackend::voicedMilliseconds(std::span<const float> samples, float threshold) {
    if (samples.empty()) {
        return 0;
    }
    const toolkit::EnergyVad detector(kSampleRate, 0.1f, 0.0f, threshold);
    std::int64_t voiced = 0;
    for (const bool flag : detector.voiceActivity(samples)) {
        voiced += flag ? 1 : 0;
    }
    return 100 * voiced;
}

std::optional<double> WhisperKitBackend::segmentEnergyDBFS(std::span<const float> samples, double start,
                                                           double end) {
    const double first = std::max(0.0, std::floor(start * kSampleRate));
    const double last = std::min(static_cast<double>(samples.size()), std::ceil(end * kSampleRate));
    if (!(last > first)) {
        return std::nullopt;
    }
    const auto begin = static_cast<std::size_t>(first);
    const double r =
        toolkit::EnergyVad::rootMeanSquare(samples.subspan(begin, static_cast<std::size_t>(last) - begin));
    return r > 0.0 ? 20.0 * std::log10(r) : -160.0;
}

std::string WhisperKitBackend::cleanText(std::string_view text) {
    return trimmed(collapseWhiteSpace(text));
}

std::vector<SpeechTranscriptionSegment>
WhisperKitBackend::buildSegments(const std::vector<RawResult>& results, const std::string& lane,
                                 std::int64_t startMS, const std::string& modelID) {
    std::vector<SpeechTranscriptionSegment> segments;
    for (const auto& result : results) {
        for (const auto& raw : result.segments) {
            std::string text = cleanText(raw.text);
            if (text.empty()) {
                continue;
            }
            // std::llround rounds halves away from zero.
            const auto s = static_cast<std::int64_t>(std::llround(raw.start * 1000.0));
            const auto e = static_cast<std::int64_t>(std::llround(raw.end * 1000.0));
            segments.push_back(
                {lane, startMS + s, startMS + std::max(s, e), std::move(text), modelID, raw.energyDBFS});
        }
    }
    if (segments.empty()) {
        if (auto text = joinedText(results); !text.empty()) {
            segments.push_back({lane, startMS, startMS, std::move(text), modelID, std::nullopt});
        }
    }
    return segments;
}

} // namespace kelvor
