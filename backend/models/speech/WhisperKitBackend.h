#pragma once

#include "inference/InferenceLock.h"
#include "models/speech/SpeechToTextBackend.h"
#include "runtime/TimerQueue.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/whisper/WhisperDecoding.h"
#include "util/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor {

namespace toolkit::whisper {
class WhisperPipeline;
}

// The system's speech recogniser: Whisper large-v3 turbo on our own engine (toolkit/whisper).
//
// The recognition pipeline is loaded on first use (downloading the model folder first when it is
// missing), kept while it is used and unloaded idleEvictionSeconds after the last use ends. A
// "bundle" here is what the engine needs beside the weights: config.json and the vocabulary
// (tokenizer.json, which the MLX repositories lack and which is fetched from the original
// repository "openai/whisper-large-v3-turbo"). The variant names only label the model in messages
// and requests.
//
// Every recognition holds the speech inference lock (shared with the diariser, distinct from the
// language model's) while it loads and decodes. CPU budget: the engine computes on the one
// process-wide ThreadPool that the language model also uses. The pool runs one parallel job at a
// time and each job is short (one matrix product or attention step), so a transcription and a
// generation running at once take turns job by job over all the pool's threads instead of
// starting a second set of threads and oversubscribing the processors.
//
// Thread-safe: one mutex guards the pipeline, the use count and the idle timer; it is never held
// while loading, decoding, waiting for the lock or unloading. Calls block until done.
class WhisperKitBackend final : public SpeechToTextBackend,
                                public ChatSpeechSegmentTranscriber,
                                public std::enable_shared_from_this<WhisperKitBackend> {
public:
    static constexpr float defaultSilenceGateEnergyThreshold = 0.007f;
    static constexpr std::int64_t defaultSilenceGateMinVoicedMS = 700;
    // The repository the vocabulary comes from.
    static constexpr const char* vocabularyRepository = "openai/whisper-large-v3-turbo";

    struct RawSegment {
        double start = 0.0;
        double end = 0.0;
        std::string text;
        std::optional<double> energyDBFS;
        friend bool operator==(const RawSegment&, const RawSegment&) = default;
    };
    struct RawResult {
        std::string text;
        std::vector<RawSegment> segments;
        friend bool operator==(const RawResult&, const RawResult&) = default;
    };
    struct TranscribeRequest {
        std::string audioPath;
        std::string modelID;
        std::string whisperKitModel;
        friend bool operator==(const TranscribeRequest&, const TranscribeRequest&) = default;
    };

    class Error : public kelvor::Error {
    public:
        enum class Case {
            fileNotFound,
            unsupportedModelID,
            whisperKitModelNotFound,
            noTranscriptionProduced
        };
        static Error fileNotFound(const std::string& path);
        static Error unsupportedModelID(const std::string& modelID);
        static Error whisperKitModelNotFound(const std::string& localName, const std::string& variant);
        static Error noTranscriptionProduced();
        [[nodiscard]] Case kind() const noexcept { return kind_; }
        [[nodiscard]] const std::vector<std::string>& payload() const noexcept { return payload_; }
        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.payload_ == b.payload_;
        }

    private:
        Error(Case kind, std::vector<std::string> payload, const std::string& message);
        Case kind_;
        std::vector<std::string> payload_;
    };

    struct Options {
        std::optional<std::string> modelID;         // absent: Speech::resolveModelID()
        std::optional<std::string> whisperKitModel; // absent: variantForModelID of the model id
        std::string modelRepo = "kelvorai-app/whisperkit-coreml";
        std::shared_ptr<InferenceLock> inferenceLock; // absent: no locking
        bool download = true;
        float silenceGateEnergyThreshold = defaultSilenceGateEnergyThreshold;
        std::int64_t silenceGateMinVoicedMS = defaultSilenceGateMinVoicedMS;
        double idleEvictionSeconds = 90.0;
        // Where idle timers run; absent: a process-wide queue on the steady clock.
        std::shared_ptr<TimerQueue> timers;
        // The engine's threads; absent: ThreadPool::processPool().
        std::shared_ptr<toolkit::ThreadPool> pool;
    };

    // Throws UnsupportedSpeechModelID or Error::unsupportedModelID.
    static std::shared_ptr<WhisperKitBackend> create(Options options);
    ~WhisperKitBackend() override;
    WhisperKitBackend(const WhisperKitBackend&) = delete;
    WhisperKitBackend& operator=(const WhisperKitBackend&) = delete;

    [[nodiscard]] std::string modelID() const override { return modelID_; }
    [[nodiscard]] const std::string& whisperKitModel() const noexcept { return whisperKitModel_; }
    [[nodiscard]] bool isPipelineResident() const;
    [[nodiscard]] std::string engineDescription() const;
    // Loads the pipeline (nothing with a file override set); takes no lock and starts no timer.
    void warmUp() override;
    // Dictation: the text of the samples, transcribed at interactive priority.
    std::string transcribeSamples(std::span<const float> samples, std::stop_token stop = {});
    // A meeting chunk: segments on the caller's time line (every time shifted by startMS).
    SpeechTranscriptionResult transcribeFile(const std::string& audioPath, const std::string& lane,
                                             std::int64_t startMS, std::stop_token stop = {});
    // Whether a pipeline was in service; a run under way keeps the pipeline it holds.
    bool unloadPipeline();
    void close() override { (void)unloadPipeline(); }

    SpeechTranscriptionResult transcribe(const std::string& audioPath, const std::string& lane,
                                         std::int64_t startMS, std::stop_token stop = {}) override {
        return transcribeFile(audioPath, lane, startMS, std::move(stop));
    }
    bool unloadModel() override { return unloadPipeline(); }
    std::string transcribeSegment(std::span<const float> samples, std::stop_token stop = {}) override {
        return transcribeSamples(samples, std::move(stop));
    }

    // Use accounting, for diagnostics and tests.
    [[nodiscard]] std::int64_t inFlight() const;
    [[nodiscard]] std::uint64_t idleGeneration() const;
    [[nodiscard]] bool idleTimerPending() const;

    // Throws UnsupportedSpeechModelID for an unsupported id, Error::unsupportedModelID for a
    // supported id without a variant. Safe from any thread.
    [[nodiscard]] static std::string variantForModelID(const std::string& modelID);
    // Makes the model folder and its vocabulary present; blocks.
    static void downloadSpeechBundle(const std::optional<std::string>& modelID = std::nullopt,
                                     const std::function<void(const std::string&)>& progress = {});
    // False for an unsupported id or a missing folder, config or vocabulary. Never fails.
    [[nodiscard]] static bool isSpeechBundlePresent(const std::optional<std::string>& modelID = std::nullopt);

    // Injection seams (the running system never sets them); safe from any thread.
    using FileTranscriptionOverride = std::function<std::vector<RawResult>(const TranscribeRequest&)>;
    using SampleTranscriptionOverride = std::function<std::vector<RawResult>(std::span<const float>)>;
    static void setFileTranscriptionOverride(FileTranscriptionOverride override);
    static void setSampleTranscriptionOverride(SampleTranscriptionOverride override);
    static void clearOverrides();

    // The pieces of a recognition, exposed for tests.
    [[nodiscard]] static const toolkit::whisper::DecodingOptions& decodingOptions();
    [[nodiscard]] static std::int64_t voicedMilliseconds(std::span<const float> samples, float threshold);
    [[nodiscard]] static std::optional<double> segmentEnergyDBFS(std::span<const float> samples, double start,
                                                                 double end);
    [[nodiscard]] static std::string cleanText(std::string_view text);
    [[nodiscard]] static std::vector<SpeechTranscriptionSegment>
    buildSegments(const std::vector<RawResult>& results, const std::string& lane, std::int64_t startMS,
                  const std::string& modelID);

private:
    explicit WhisperKitBackend(Options options);

    class Use;
    class LockHold;

    void cancelIdleEviction();
    void endUse();
    void scheduleIdleEvictionLocked();
    void idleTimerFired(std::uint64_t generation);
    std::vector<RawResult> runPipeline(const std::string& audioPath);
    std::vector<RawResult> runSamplePipeline(std::span<const float> samples);
    std::shared_ptr<const toolkit::whisper::WhisperPipeline> loadPipeline();

    const std::string modelID_;
    const std::string whisperKitModel_;
    const Options options_;
    const std::shared_ptr<TimerQueue> timers_;

    mutable std::mutex mutex_;
    std::shared_ptr<const toolkit::whisper::WhisperPipeline> pipeline_;
    bool pipelineResident_ = false;
    std::int64_t inFlight_ = 0;
    std::uint64_t idleGeneration_ = 0;
    std::optional<TimerQueue::TimerID> idleTimer_;
};

} // namespace kelvor
