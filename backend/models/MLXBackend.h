#pragma once

#include "inference/ForegroundModelLeasing.h"
#include "inference/ImageDescribing.h"
#include "inference/InferenceLock.h"
#include "inference/LLMBackend.h"
#include "inference/ModelFormat.h"
#include "inference/PromptRenderer.h"
#include "models/MLXBackendError.h"
#include "models/ModelFileAdapters.h"
#include "models/ModelPool.h"
#include "runtime/TimerQueue.h"
#include "toolkit/Generation.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/vision/VisionLanguageModel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor {

// A loaded model and its tokenizer: the payload of the backend's pools. A
// vision-language model also holds its tower (`model` is then its text model).
struct ModelContainer {
    std::shared_ptr<const toolkit::LanguageModel> model;
    std::shared_ptr<const ModelTokenizerBridge> tokenizer;
    std::shared_ptr<const toolkit::VisionLanguageModel> vision;
};

struct MLXBackendOptions {
    // Absent: the registry's default model of the role.
    std::optional<std::string> lightModelID;
    std::optional<std::string> heavyModelID;
    std::optional<std::string> embeddingModelID;
    std::optional<std::string> visionModelID;
    double defaultTemperature = 0.3;
    double defaultTopP = 1.0;
    double defaultRepetitionPenalty = 1.0;
    bool defaultThinking = false;
    std::optional<double> keepAliveSeconds;          // the pools' default; absent: 30
    std::optional<double> memoryFraction;            // absent: 0.8
    std::shared_ptr<toolkit::ThreadPool> threadPool; // the process's one pool; absent: made here
    std::shared_ptr<TimerQueue> timers;              // keep-alive timers; absent: a started queue of its own
    // The pools' loaders (hub id -> model); absent: loadChatContainer and its siblings.
    using Loader = std::function<std::shared_ptr<const ModelContainer>(const std::string& hubID)>;
    Loader chatLoader;
    Loader embeddingLoader;
    Loader visionLoader;
};

// The language-model backend over the on-device engine: the registry's chat
// (light and heavy), embedding and vision models, loaded through three model
// pools (downloaded on first use, except the vision model), with one inference
// lock serialising all model work by priority. Thread-safe. Streams it returns
// must end (or be dropped) before the backend is destroyed.
//
// Every request leases its model first (loading it outside the lock), then
// takes the lock for the model work, releasing the lock before the lease. A
// cancelled or failed generation ends with CancelledError or the failure,
// never with partial text as an answer.
//
// An image description reads the file's header first (images above
// maximumDescribedImagePixels are refused undecoded), shrinks images above
// describedImageAreaLimit pixels, and generates greedily.
class MLXBackend final : public LLMBackend, public ForegroundModelLeasing, public ImageDescribing {
public:
    using Pool = ModelPool<const ModelContainer>;

    struct MLXGenerateRequest {
        std::vector<ChatMessage> messages;
        std::optional<std::vector<ToolDefinition>> tools;
        std::string prompt;
        std::int64_t maxTokens = 0;
        double temperature = 0;
        double topP = 0;
        double repetitionPenalty = 0;
        bool thinking = false;
    };

    struct MLXSessionSnapshot {
        std::optional<std::string> modelID;
        std::int64_t cacheLayerCount = 0;
        std::optional<std::int64_t> prefilledTokenCount;
        std::optional<std::int64_t> cacheOffset;
        friend bool operator==(const MLXSessionSnapshot&, const MLXSessionSnapshot&) = default;
    };

    struct PrefillPlanSnapshot {
        bool cacheAllocated = false;
        std::vector<TokenId> inputTokenIDs;
        std::int64_t cachedPrefixCount = 0;
        friend bool operator==(const PrefillPlanSnapshot&, const PrefillPlanSnapshot&) = default;
    };

    // Process-wide replacements of the model work (tests). Each is read once
    // when an operation starts; setting one is safe from any thread.
    using GenerateOverride = std::function<std::string(const MLXGenerateRequest&)>;
    using StreamOverride = std::function<Stream<std::string>(
        const std::vector<ChatMessage>& messages, std::int64_t maxTokens, bool thinking, double temperature,
        double topP, double repetitionPenalty)>;
    // A fresh cache for a session (an engine session over some model).
    using CacheFactoryOverride =
        std::function<std::shared_ptr<toolkit::Session>(const toolkit::GenerationSettings&)>;
    using EmbedOverride = std::function<std::vector<float>(const std::string& text)>;
    using DescribeImageOverride = std::function<std::string(
        const std::filesystem::path& imageFile, const std::string& prompt, std::int64_t maxTokens)>;

    // Images above this area reach the vision model downscaled, and the tower's
    // preprocessor resizes within it too: 0.5 megapixels (2,048 patches),
    // about 10 s a tower pass on 8 AVX2 threads (bench_VisionBench). OCR still
    // reads the full image.
    static constexpr std::int64_t describedImageAreaLimit = 524'288;
    // Images above this many pixels (the attachments' limit) are refused from their header.
    static constexpr std::int64_t maximumDescribedImagePixels = 40'000'000;

    // Resolves the four roles (ModelRoleNotFound, MLXBackendError unknownModelID),
    // then creates the pools and the lock and sets the engine's memory limits.
    explicit MLXBackend(MLXBackendOptions options = {});
    ~MLXBackend() override;
    MLXBackend(const MLXBackend&) = delete;
    MLXBackend& operator=(const MLXBackend&) = delete;

    LLMResponse generate(const GenerationOptions& options, std::stop_token stop) override;
    Stream<std::string> streamGenerate(const GenerationOptions& options) override;
    Stream<AgentTurnChunk> streamAgentTurn(const GenerationOptions& options) override;
    // Mean of the final hidden states over every token, L2-normalised. An
    // empty text fails; a text longer than the model's positions is cut there.
    std::vector<float> embed(const std::string& text, std::optional<InferencePriority> priority,
                             std::stop_token stop) override;
    // The vision model's description of an image file (think sections
    // stripped, trimmed). Throws MLXBackendError (modelNotDownloaded, an
    // unreadable or too large image), ToolkitError, or CancelledError when
    // `stop` fires: never the partial text of a cancelled description. Once
    // `modelTime` (counted from when the lock is held) is spent, the text so
    // far is the description.
    std::string describeImage(const std::filesystem::path& imageFile, const std::string& prompt,
                              std::int64_t maxTokens, std::optional<InferencePriority> priority,
                              std::stop_token stop, std::optional<Clock::Duration> modelTime) override;
    // The same for an image decoded by the caller: refused above
    // maximumDescribedImagePixels, shrunk as a file's would be. The override
    // hook, when set, receives an empty path.
    std::string describeImage(const ImageFrame& image, const std::string& prompt, std::int64_t maxTokens,
                              std::optional<InferencePriority> priority, std::stop_token stop,
                              std::optional<Clock::Duration> modelTime) override;
    [[nodiscard]] std::string modelDescription() const override;
    std::shared_ptr<SessionHandle> makeSession() override;
    // Waits for a generation that is using the session, then empties it.
    void resetSession(const std::shared_ptr<SessionHandle>& session) override;
    // Runs the heavy model once (one token) so the first answer is fast; never fails.
    void warmUp(std::stop_token stop) override;
    bool unloadLightModel() override;
    bool unloadEmbeddingModel() override;
    bool unloadHeavyModel() override;
    bool unloadVisionModel() override;
    void unloadIdleModels() override;

    [[nodiscard]] std::size_t pendingInferenceCount() const;
    [[nodiscard]] std::vector<Pool::LoadedSnapshot> chatPoolSnapshot() const;
    [[nodiscard]] std::vector<Pool::LoadedSnapshot> embeddingPoolSnapshot() const;
    [[nodiscard]] bool hasWarmedChatKernels() const noexcept { return hasWarmedChatKernels_.load(); }

    [[nodiscard]] const std::string& lightModelID() const noexcept { return lightModelID_; }
    [[nodiscard]] const std::string& lightHubID() const noexcept { return lightHubID_; }
    [[nodiscard]] const std::string& heavyModelID() const noexcept { return heavyModelID_; }
    [[nodiscard]] const std::string& heavyHubID() const noexcept { return heavyHubID_; }
    [[nodiscard]] const std::string& embeddingModelID() const noexcept { return embeddingModelID_; }
    [[nodiscard]] const std::string& embeddingHubID() const noexcept { return embeddingHubID_; }
    [[nodiscard]] const std::string& visionModelID() const noexcept { return visionModelID_; }
    [[nodiscard]] const std::string& visionHubID() const noexcept { return visionHubID_; }
    [[nodiscard]] const ModelFormat& format() const noexcept { return format_; }

    // Diagnostics over sessions (no backend needed).
    [[nodiscard]] static std::optional<MLXSessionSnapshot>
    sessionSnapshot(const std::shared_ptr<SessionHandle>& session);
    [[nodiscard]] static PrefillPlanSnapshot
    prefillPlanSnapshot(const std::shared_ptr<SessionHandle>& session, const std::string& modelID,
                        std::span<const TokenId> promptTokens);
    static void recordPrefilledTokens(const std::shared_ptr<SessionHandle>& session,
                                      std::span<const TokenId> first, std::span<const TokenId> second);

    static void setGenerateOverride(GenerateOverride hook);
    static void setStreamOverride(StreamOverride hook);
    static void setCacheFactoryOverride(CacheFactoryOverride hook);
    static void setEmbedOverride(EmbedOverride hook);
    static void setDescribeImageOverride(DescribeImageOverride hook);

    // The size an image of width x height is shrunk to before it reaches the
    // vision model (uniformly, to an area of at most describedImageAreaLimit), or
    // nullopt when it is passed as it is.
    [[nodiscard]] static std::optional<std::pair<std::int64_t, std::int64_t>>
    describedImageDownscale(std::int64_t width, std::int64_t height);
    static void clearOverrides();

    // The pools' loaders. Chat and embedding models missing on disk are
    // downloaded first; the vision model never is (modelNotDownloaded).
    static std::shared_ptr<const ModelContainer>
    loadChatContainer(const std::string& hubID, const std::shared_ptr<toolkit::ThreadPool>& threads);
    static std::shared_ptr<const ModelContainer>
    loadEmbeddingContainer(const std::string& hubID, const std::shared_ptr<toolkit::ThreadPool>& threads);
    static std::shared_ptr<const ModelContainer>
    loadVisionContainer(const std::string& hubID, const std::shared_ptr<toolkit::ThreadPool>& threads);

protected:
    void runWithLeasedChatModel(bool heavy, const std::function<void()>& body) override;

private:
    struct Resolved; // options of one generation, defaults applied
    class LockHold;

    [[nodiscard]] Resolved resolve(const GenerationOptions& options) const;
    [[nodiscard]] std::optional<double> leaseKeepAlive(InferencePriority priority) const;
    // Encodes, plans against the session, and decodes while the caller holds
    // the lease and the lock. onPiece returns false to stop. Returns false
    // when stopped (by onPiece or `stop`) before the model ended on its own.
    bool decode(const ModelContainer& container, const std::vector<PromptPiece>& prompt,
                const toolkit::GenerationSettings& settings, const std::shared_ptr<SessionHandle>& session,
                const std::string& modelID, const std::function<bool(const std::string&)>& onPiece,
                const std::stop_token& stop) const;
    [[nodiscard]] LLMResponse postProcess(const std::string& text, bool thinking) const;
    // Leases the vision model, then prepares the image and describes it.
    std::string describeVisionImage(const std::function<toolkit::RgbImage()>& prepareImage,
                                    const std::string& prompt, std::int64_t maxTokens,
                                    std::optional<InferencePriority> priority, const std::stop_token& stop,
                                    std::optional<Clock::Duration> modelTime);
    template <class Chunk, class Handler, class End>
    Stream<Chunk> streamTurn(const GenerationOptions& options, Handler handler, End end);

    std::string lightModelID_;
    std::string lightHubID_;
    std::string heavyModelID_;
    std::string heavyHubID_;
    std::string embeddingModelID_;
    std::string embeddingHubID_;
    std::string visionModelID_;
    std::string visionHubID_;
    ModelFormat format_;
    double defaultTemperature_;
    double defaultTopP_;
    double defaultRepetitionPenalty_;
    bool defaultThinking_;
    std::shared_ptr<toolkit::ThreadPool> threads_;
    std::shared_ptr<TimerQueue> timers_;
    bool ownsTimers_ = false;
    std::shared_ptr<Pool> chatPool_;
    std::shared_ptr<Pool> embeddingPool_;
    std::shared_ptr<Pool> visionPool_;
    mutable InferenceLock inferenceLock_;
    std::atomic<bool> hasWarmedChatKernels_{false};
};

} // namespace kelvor
