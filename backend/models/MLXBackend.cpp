#include "models/MLXBackend.h"

#include "inference/MemoryBudget.h"
#include "models/EngineMemory.h"
#include "models/MLXBackendDetail.h"
#include "models/MLXSession.h"
#include "models/ModelDownloader.h"
#include "models/ModelSpec.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>

namespace kelvor {

namespace {

struct Overrides {
    std::mutex mutex;
    MLXBackend::GenerateOverride generate;
    MLXBackend::StreamOverride stream;
    MLXBackend::CacheFactoryOverride cacheFactory;
    MLXBackend::EmbedOverride embed;
    MLXBackend::DescribeImageOverride describeImage;
};

Overrides& overrides() {
    static Overrides instance;
    return instance;
}

template <class T> T readOverride(T Overrides::*field) {
    Overrides& all = overrides();
    const std::lock_guard lock(all.mutex);
    return all.*field;
}

template <class T> void writeOverride(T Overrides::*field, T value) {
    Overrides& all = overrides();
    T previous;
    {
        const std::lock_guard lock(all.mutex);
        previous = std::exchange(all.*field, std::move(value));
    }
}

// A model that holds nothing: the cache of a session on the override paths.
class StandInModel final : public toolkit::LanguageModel {
public:
    [[nodiscard]] const toolkit::ModelConfig& config() const noexcept override { return config_; }
    [[nodiscard]] toolkit::KVCache makeCache() const override { return toolkit::KVCache(1, 1, 1, 1 << 20); }
    void forwardInto(std::span<const std::int32_t>, toolkit::KVCache&, const toolkit::ForwardOptions&,
                     toolkit::ForwardResult&) const override {
        throw toolkit::ToolkitError("a stand-in cache runs no model");
    }
    [[nodiscard]] bool hasOutputHead() const noexcept override { return false; }
    [[nodiscard]] std::size_t weightBytesPerToken() const noexcept override { return 0; }

private:
    toolkit::ModelConfig config_;
};

std::shared_ptr<toolkit::Session> defaultSessionCache(const toolkit::GenerationSettings& settings) {
    if (const auto hook = mlxdetail::cacheFactoryOverride()) {
        return hook(settings);
    }
    static const auto standIn = std::make_shared<const StandInModel>();
    return std::make_shared<toolkit::Session>(standIn);
}

// The model id of a role (the override, else the registry's default) and its row.
std::pair<std::string, std::string> resolveRole(const std::optional<std::string>& overrideID,
                                                std::string_view role) {
    const std::string id = overrideID ? *overrideID : ModelSpec::defaultForRole(role).localName;
    const auto spec = ModelSpec::find(id);
    if (!spec) {
        throw MLXBackendError::unknownModelID(id);
    }
    return {id, spec->hubID};
}

toolkit::LoadOptions loadOptionsFor(const ModelSpec& spec,
                                    const std::shared_ptr<toolkit::ThreadPool>& threads) {
    toolkit::LoadOptions options;
    options.pool = threads;
    // The light model keeps its key-value cache in 4 bits (groups of 64), a
    // third of the memory of bf16 for long chats.
    options.kvStorage = spec.role == "light" ? toolkit::KVCacheStorage::q4 : toolkit::KVCacheStorage::bf16;
    // The decode tiles copy the weights into memory the system cannot page out: a model whose tiles
    // would not fit the engine's budget decodes from the mapped file instead.
    options.decodeTileLimitBytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, engineMemoryLimitBytes()));
    return options;
}

std::shared_ptr<const ModelContainer> loadFromFolder(const ModelSpec& spec,
                                                     const std::shared_ptr<toolkit::ThreadPool>& threads) {
    const std::filesystem::path folder = ModelDownloader::modelsDirectory() / spec.localName;
    auto container = std::make_shared<ModelContainer>();
    container->model = toolkit::loadLanguageModel(folder, loadOptionsFor(spec, threads));
    container->tokenizer = TransformersLoader{}.load(folder);
    return container;
}

std::shared_ptr<const ModelContainer> loadDownloading(const std::string& hubID,
                                                      const std::shared_ptr<toolkit::ThreadPool>& threads) {
    const auto spec = ModelSpec::forHubID(hubID);
    if (!spec) {
        throw DownloaderError::invalidHubID(hubID);
    }
    if (!ModelDownloader::isDownloaded(spec->localName)) {
        (void)ModelDownloader::ensureDownloaded(spec->hubID, spec->localName);
    }
    return loadFromFolder(*spec, threads);
}

} // namespace

namespace mlxdetail {

MLXBackend::GenerateOverride generateOverride() {
    return readOverride(&Overrides::generate);
}
MLXBackend::StreamOverride streamOverride() {
    return readOverride(&Overrides::stream);
}
MLXBackend::CacheFactoryOverride cacheFactoryOverride() {
    return readOverride(&Overrides::cacheFactory);
}
MLXBackend::EmbedOverride embedOverride() {
    return readOverride(&Overrides::embed);
}
MLXBackend::DescribeImageOverride describeImageOverride() {
    return readOverride(&Overrides::describeImage);
}

toolkit::GenerationSettings generationSettings(std::int64_t maxTokens, double temperature, double topP,
                                               double repetitionPenalty) {
    toolkit::GenerationSettings settings;
    settings.maxTokens = static_cast<std::size_t>(std::max<std::int64_t>(maxTokens, 0));
    settings.sampling.temperature = static_cast<float>(temperature);
    settings.sampling.topP = static_cast<float>(topP);
    settings.sampling.topK = 0;
    // Exactly 1.0 turns the penalty off.
    settings.sampling.repetitionPenalty =
        repetitionPenalty == 1.0 ? 1.0f : static_cast<float>(repetitionPenalty);
    settings.sampling.repetitionContext = 20;
    settings.sampling.seed = std::random_device{}();
    settings.prefillStep = 512;
    return settings;
}

void prepareSessionCache(const std::shared_ptr<SessionHandle>& session, const std::string& modelID,
                         const toolkit::GenerationSettings& settings) {
    MLXSession* mlx = asMLXSession(session);
    if (mlx == nullptr) {
        return;
    }
    const std::lock_guard lock(mlx->mutex);
    if (!mlx->cache || (mlx->modelID && *mlx->modelID != modelID)) {
        mlx->cache = defaultSessionCache(settings);
        mlx->modelID = modelID;
        mlx->prefilledTokenIDs = std::vector<TokenId>{};
    }
}

} // namespace mlxdetail

MLXBackend::MLXBackend(MLXBackendOptions options) : format_(ModelFormat::defaultFormat()) {
    auto [lightID, lightHub] = resolveRole(options.lightModelID, "light");
    auto [heavyID, heavyHub] = resolveRole(options.heavyModelID, "heavy");
    auto [embeddingID, embeddingHub] = resolveRole(options.embeddingModelID, "embedding");
    auto [visionID, visionHub] = resolveRole(options.visionModelID, "vision");
    lightModelID_ = std::move(lightID);
    lightHubID_ = std::move(lightHub);
    heavyModelID_ = std::move(heavyID);
    heavyHubID_ = std::move(heavyHub);
    embeddingModelID_ = std::move(embeddingID);
    embeddingHubID_ = std::move(embeddingHub);
    visionModelID_ = std::move(visionID);
    visionHubID_ = std::move(visionHub);
    format_ = ModelFormat::forModelID(lightModelID_);
    defaultTemperature_ = options.defaultTemperature;
    defaultTopP_ = options.defaultTopP;
    defaultRepetitionPenalty_ = options.defaultRepetitionPenalty;
    defaultThinking_ = options.defaultThinking;

    threads_ = options.threadPool
                   ? options.threadPool
                   : std::make_shared<toolkit::ThreadPool>(toolkit::ThreadPool::defaultBudget());
    if (options.timers) {
        timers_ = options.timers;
    } else {
        timers_ = std::make_shared<TimerQueue>();
        timers_->start();
        ownsTimers_ = true;
    }
    const double keepAlive = options.keepAliveSeconds.value_or(30);
    const auto threads = threads_;
    const auto loaderOr = [](MLXBackendOptions::Loader given, MLXBackendOptions::Loader fallback) {
        return given ? std::move(given) : std::move(fallback);
    };
    chatPool_ = Pool::create(
        loaderOr(std::move(options.chatLoader),
                 [threads](const std::string& hubID) { return loadChatContainer(hubID, threads); }),
        "chat", timers_, keepAlive, clearGPUBufferCache);
    embeddingPool_ = Pool::create(
        loaderOr(std::move(options.embeddingLoader),
                 [threads](const std::string& hubID) { return loadEmbeddingContainer(hubID, threads); }),
        "embedding", timers_, keepAlive, clearGPUBufferCache);
    visionPool_ = Pool::create(
        loaderOr(std::move(options.visionLoader),
                 [threads](const std::string& hubID) { return loadVisionContainer(hubID, threads); }),
        "vision", timers_, keepAlive, clearGPUBufferCache);

    setGPUMemoryLimit(memoryBudget(options.memoryFraction).bytes);
    setGPUCacheLimit(modelCacheLimitBytes);
}

MLXBackend::~MLXBackend() {
    // No eviction timer may run (and end up dropping the last pool) once the backend is going.
    if (ownsTimers_) {
        timers_->stop();
    }
}

std::shared_ptr<const ModelContainer>
MLXBackend::loadChatContainer(const std::string& hubID, const std::shared_ptr<toolkit::ThreadPool>& threads) {
    return loadDownloading(hubID, threads);
}

std::shared_ptr<const ModelContainer>
MLXBackend::loadEmbeddingContainer(const std::string& hubID,
                                   const std::shared_ptr<toolkit::ThreadPool>& threads) {
    return loadDownloading(hubID, threads);
}

std::shared_ptr<const ModelContainer>
MLXBackend::loadVisionContainer(const std::string& hubID,
                                const std::shared_ptr<toolkit::ThreadPool>& threads) {
    const auto spec = ModelSpec::forHubID(hubID);
    if (!spec || !ModelDownloader::isDownloaded(spec->localName)) {
        throw MLXBackendError::modelNotDownloaded(hubID);
    }
    const std::filesystem::path folder = ModelDownloader::modelsDirectory() / spec->localName;
    auto container = std::make_shared<ModelContainer>();
    container->vision = toolkit::VisionLanguageModel::load(folder, loadOptionsFor(*spec, threads));
    container->model = container->vision->textModel();
    container->tokenizer = TransformersLoader{}.load(folder);
    return container;
}

std::string MLXBackend::modelDescription() const {
    return heavyModelID_ + " (heavy) / " + lightModelID_ + " (light)";
}

std::shared_ptr<SessionHandle> MLXBackend::makeSession() {
    return std::make_shared<MLXSession>();
}

void MLXBackend::resetSession(const std::shared_ptr<SessionHandle>& session) {
    MLXSession* mlx = asMLXSession(session);
    if (mlx == nullptr) {
        return;
    }
    std::shared_ptr<toolkit::Session> dropped;
    {
        std::unique_lock lock(mlx->mutex);
        mlx->changed.wait(lock, [mlx] { return !mlx->inUse; });
        dropped = std::move(mlx->cache);
        mlx->cache.reset();
        mlx->modelID.reset();
        mlx->prefilledTokenIDs.reset();
    }
    dropped.reset();
    clearGPUBufferCache();
}

bool MLXBackend::unloadLightModel() {
    return chatPool_->evictIfIdle(lightHubID_);
}

bool MLXBackend::unloadHeavyModel() {
    return chatPool_->evictIfIdle(heavyHubID_);
}

bool MLXBackend::unloadEmbeddingModel() {
    return embeddingPool_->evictIfIdle(embeddingHubID_);
}

bool MLXBackend::unloadVisionModel() {
    return visionPool_->evictIfIdle(visionHubID_);
}

void MLXBackend::unloadIdleModels() {
    (void)chatPool_->evictAllIdle();
    (void)embeddingPool_->evictAllIdle();
    (void)visionPool_->evictAllIdle();
}

void MLXBackend::warmUp(std::stop_token stop) {
    std::shared_ptr<Pool::Lease> lease;
    try {
        lease = chatPool_->lease(heavyHubID_, 120.0, stop);
    } catch (...) {
        return; // the pool has logged the failed load
    }
    if (hasWarmedChatKernels_) {
        return;
    }
    const auto settings =
        mlxdetail::generationSettings(1, defaultTemperature_, defaultTopP_, defaultRepetitionPenalty_);
    const auto prompt = renderChatMLPromptPieces({ChatMessage::user("hi")}, std::nullopt, false);
    try {
        LockHold hold(inferenceLock_, InferencePriority::interactive, stop);
        (void)decode(*lease->payload(), prompt, settings, nullptr, heavyModelID_,
                     [](const std::string&) { return true; }, {});
        hold.release();
        hasWarmedChatKernels_ = true;
    } catch (...) {
        // Never fails: a cancelled wait or failed run leaves the flag for the next call.
    }
}

void MLXBackend::runWithLeasedChatModel(bool heavy, const std::function<void()>& body) {
    const auto lease = chatPool_->lease(heavy ? heavyHubID_ : lightHubID_, 120.0);
    body();
}

std::size_t MLXBackend::pendingInferenceCount() const {
    return inferenceLock_.waiterCount();
}

std::vector<MLXBackend::Pool::LoadedSnapshot> MLXBackend::chatPoolSnapshot() const {
    return chatPool_->snapshot();
}

std::vector<MLXBackend::Pool::LoadedSnapshot> MLXBackend::embeddingPoolSnapshot() const {
    return embeddingPool_->snapshot();
}

std::optional<MLXBackend::MLXSessionSnapshot>
MLXBackend::sessionSnapshot(const std::shared_ptr<SessionHandle>& session) {
    MLXSession* mlx = asMLXSession(session);
    if (mlx == nullptr) {
        return std::nullopt;
    }
    const std::lock_guard lock(mlx->mutex);
    MLXSessionSnapshot snapshot;
    snapshot.modelID = mlx->modelID;
    if (mlx->cache) {
        snapshot.cacheLayerCount = static_cast<std::int64_t>(mlx->cache->cache().layerCount());
        snapshot.cacheOffset = static_cast<std::int64_t>(mlx->cache->length());
    }
    if (mlx->prefilledTokenIDs) {
        snapshot.prefilledTokenCount = static_cast<std::int64_t>(mlx->prefilledTokenIDs->size());
    }
    return snapshot;
}

MLXBackend::PrefillPlanSnapshot MLXBackend::prefillPlanSnapshot(const std::shared_ptr<SessionHandle>& session,
                                                                const std::string& modelID,
                                                                std::span<const TokenId> promptTokens) {
    MLXSession* mlx = asMLXSession(session);
    if (mlx == nullptr) {
        return PrefillPlanSnapshot{false, std::vector<TokenId>(promptTokens.begin(), promptTokens.end()), 0};
    }
    // Planned on a copy, so the session itself does not change.
    MLXSession copy;
    {
        const std::lock_guard lock(mlx->mutex);
        copy.cache = mlx->cache;
        copy.modelID = mlx->modelID;
        copy.prefilledTokenIDs = mlx->prefilledTokenIDs;
    }
    const auto settings = mlxdetail::generationSettings(0, 0, 1, 1);
    const PrefillPlan plan =
        prefillPlan(&copy, modelID, promptTokens, [&] { return defaultSessionCache(settings); });
    return PrefillPlanSnapshot{plan.cache != nullptr, plan.inputTokenIDs,
                               static_cast<std::int64_t>(plan.cachedPrefixCount)};
}

void MLXBackend::recordPrefilledTokens(const std::shared_ptr<SessionHandle>& session,
                                       std::span<const TokenId> first, std::span<const TokenId> second) {
    MLXSession* mlx = asMLXSession(session);
    if (mlx == nullptr) {
        return;
    }
    const std::lock_guard lock(mlx->mutex);
    if (!mlx->cache) {
        return;
    }
    std::vector<TokenId> tokens(first.begin(), first.end());
    tokens.insert(tokens.end(), second.begin(), second.end());
    mlx->prefilledTokenIDs = std::move(tokens);
}

void MLXBackend::setGenerateOverride(GenerateOverride hook) {
    writeOverride(&Overrides::generate, std::move(hook));
}

void MLXBackend::setStreamOverride(StreamOverride hook) {
    writeOverride(&Overrides::stream, std::move(hook));
}

void MLXBackend::setCacheFactoryOverride(CacheFactoryOverride hook) {
    writeOverride(&Overrides::cacheFactory, std::move(hook));
}

void MLXBackend::setEmbedOverride(EmbedOverride hook) {
    writeOverride(&Overrides::embed, std::move(hook));
}

void MLXBackend::setDescribeImageOverride(DescribeImageOverride hook) {
    writeOverride(&Overrides::describeImage, std::move(hook));
}

void MLXBackend::clearOverrides() {
    setDescribeImageOverride({});
    setGenerateOverride({});
    setStreamOverride({});
    setCacheFactoryOverride({});
    setEmbedOverride({});
}

} // namespace kelvor
