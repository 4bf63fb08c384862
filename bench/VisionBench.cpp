// The Qwen3-VL vision tower at full size (depth 24, width 1024, random dense bf16 weights as the
// checkpoints ship them) on a 1280 x 1024 image, uncapped: seconds and peak resident memory of the
// pass, against its fp32 floor (its FLOPs over the measured peak). And an image description's time to
// first token on that image: its preprocessing within the description's pixel cap and the tower, the
// prompt's prefill (the image's tokens and a short text) and the first decoded token, the 36-layer
// text model run at reduced depth and its share extrapolated. The tower's pass against the pixels let
// through (the cap is chosen from it), and the time from attaching a screenshot to its "ready" row
// through the real indexer and backend. The machine is shared, so figures vary from run to run.

#include "BenchSupport.h"
#include "Qwen3Vocabulary.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/extract/ImageText.h"
#include "models/MLXBackend.h"
#include "platform/ocr/OCR.h"
#include "platform/paths/AppDirectories.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/DocumentFixtures.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/tokenizer/Tokenizer.h"
#include "toolkit/vision/VisionLanguageModel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>

namespace kelvor::toolkit {
namespace {

using namespace bench;

constexpr std::size_t kTextHidden = 2560;
constexpr std::size_t kTextLayers = 36;
constexpr std::size_t kBenchTextLayers = 3; // the depth run; at least the three deepstack layers
constexpr std::size_t kVocab = 151936;

nlohmann::json visionJson() {
    return {{"depth", 24},
            {"hidden_size", 1024},
            {"hidden_act", "gelu_pytorch_tanh"},
            {"intermediate_size", 4096},
            {"num_heads", 16},
            {"in_channels", 3},
            {"patch_size", 16},
            {"spatial_merge_size", 2},
            {"temporal_patch_size", 2},
            {"out_hidden_size", kTextHidden},
            {"num_position_embeddings", 2304},
            {"deepstack_visual_indexes", {5, 11, 17}}};
}

// Random bf16 values in [-scale, scale].
void addRandomBf16(WeightStore& store, const std::string& name, std::vector<std::size_t> shape, float scale,
                   std::uint64_t seed) {
    std::size_t count = 1;
    for (const auto dim : shape) {
        count *= dim;
    }
    std::vector<std::byte> bytes(count * 2);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const float unit = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
        const std::uint16_t half = floatToBf16(unit * scale);
        std::memcpy(bytes.data() + i * 2, &half, 2);
    }
    store.addOwned(name, DType::BF16, std::move(shape), std::move(bytes));
}

void addVisionWeights(WeightStore& store) {
    std::uint64_t seed = 100;
    const std::string v = "vision_tower.";
    const auto linear = [&](const std::string& module, std::size_t rows, std::size_t cols) {
        addRandomBf16(store, module + ".weight", {rows, cols}, 1.0f / std::sqrt(float(cols)), ++seed);
        addFilled(store, module + ".bias", {rows}, 0.01f);
    };
    const auto norm = [&](const std::string& module, std::size_t width) {
        addOnes(store, module + ".weight", width);
        addFilled(store, module + ".bias", {width}, 0.0f);
    };
    addRandomBf16(store, v + "patch_embed.proj.weight", {1024, 2, 16, 16, 3}, 0.03f, ++seed);
    addFilled(store, v + "patch_embed.proj.bias", {1024}, 0.0f);
    addRandomBf16(store, v + "pos_embed.weight", {2304, 1024}, 0.5f, ++seed);
    for (std::size_t b = 0; b < 24; ++b) {
        const std::string base = v + "blocks." + std::to_string(b) + ".";
        norm(base + "norm1", 1024);
        norm(base + "norm2", 1024);
        linear(base + "attn.qkv", 3072, 1024);
        linear(base + "attn.proj", 1024, 1024);
        linear(base + "mlp.linear_fc1", 4096, 1024);
        linear(base + "mlp.linear_fc2", 1024, 4096);
    }
    const auto merger = [&](const std::string& module, std::size_t normWidth) {
        norm(module + ".norm", normWidth);
        linear(module + ".linear_fc1", 4096, 4096);
        linear(module + ".linear_fc2", kTextHidden, 4096);
    };
    merger(v + "merger", 1024);
    for (std::size_t j = 0; j < 3; ++j) {
        merger(v + "deepstack_merger_list." + std::to_string(j), 4096);
    }
}

// Resident-memory high-water mark of the process, MiB; resetPeak() starts a new one.
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// User and system time of the whole process so far, every thread's.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

RgbImage randomImage(std::size_t width, std::size_t height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(width * height * 3)};
    std::uint32_t state = 7;
    for (auto& pixel : image.pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

LoadOptions options() {
    LoadOptions load;
    load.pool = sharedPool();
    return load;
}

void BM_VisionTower1280x1024(benchmark::State& state) {
    WeightStore store;
    addVisionWeights(store);
    const auto config = VisionConfig::fromJson({{"vision_config", visionJson()}}, nullptr);
    const VisionTower tower(config, std::move(store), {}, sharedPool(), bestIsa());
    const auto patched = preprocessImage(randomImage(1280, 1024), config.preprocessing);
    const double before = peakMiB();
    double peak = 0.0;
    for (auto _ : state) {
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        auto features = tower.forward(patched);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        peak = std::max(peak, peakMiB());
        benchmark::DoNotOptimize(features.embeddings.data());
    }
    state.counters["patches"] = static_cast<double>(patched.patchCount());
    state.counters["peak_MiB"] = peak;
    state.counters["resident_before_MiB"] = before;
    // Multiply-adds of the blocks' products and attention, and the mergers'.
    const double n = static_cast<double>(patched.patchCount());
    const double flops = 24 * (2 * n * 1024 * (3072 + 1024 + 2 * 4096) + 4 * n * n * 1024) +
                         4 * 2 * (n / 4) * 4096 * (4096 + kTextHidden);
    state.counters["GFLOPS"] = benchmark::Counter(flops / 1e9 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    // The fp32 floor: the pass's FLOPs at the machine's measured peak, the dense GEMM's (OpenBLAS
    // as the engine drives it, the figure the goal is set against) and the multiply-add units'.
    const double blasPeak = measuredGemmPeak();
    const double fmaPeak = measuredFmaPeak();
    state.counters["TFLOP"] = flops / 1e12;
    state.counters["blas_peak_GFLOPS"] = blasPeak;
    state.counters["fp32_floor_s"] = flops / (blasPeak * 1e9);
    state.counters["fma_peak_GFLOPS"] = fmaPeak;
    state.counters["fma_floor_s"] = flops / (fmaPeak * 1e9);
    state.counters["isa"] = static_cast<double>(bestIsa());
}
BENCHMARK(BM_VisionTower1280x1024)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

// The registry's vision model at its shape: the tower as above and a text model of `textLayers` of
// Qwen3-VL-4B's 36 layers (4-bit random weights).
std::shared_ptr<const VisionLanguageModel> registryShapedModel(std::size_t textLayers) {
    nlohmann::json text = {
        {"hidden_size", kTextHidden},
        {"num_hidden_layers", textLayers},
        {"num_attention_heads", 32},
        {"num_key_value_heads", 8},
        {"head_dim", 128},
        {"intermediate_size", 9728},
        {"vocab_size", kVocab},
        {"max_position_embeddings", 262144},
        {"rope_theta", 5000000},
        {"tie_word_embeddings", true},
        {"rope_scaling",
         {{"rope_type", "default"}, {"mrope_interleaved", true}, {"mrope_section", {24, 20, 20}}}}};
    const nlohmann::json config = {{"model_type", "qwen3_vl"},
                                   {"text_config", text},
                                   {"vision_config", visionJson()},
                                   {"quantization", {{"group_size", kGroup}, {"bits", 4}}}};
    WeightStore store;
    addVisionWeights(store);
    const std::string prefix = "language_model.model.";
    std::uint64_t seed = 1;
    addQuantized(store, prefix + "embed_tokens", kVocab, kTextHidden, ++seed);
    for (std::size_t l = 0; l < textLayers; ++l) {
        const std::string base = prefix + "layers." + std::to_string(l) + ".";
        addOnes(store, base + "input_layernorm.weight", kTextHidden);
        addOnes(store, base + "post_attention_layernorm.weight", kTextHidden);
        addOnes(store, base + "self_attn.q_norm.weight", 128);
        addOnes(store, base + "self_attn.k_norm.weight", 128);
        addQuantized(store, base + "self_attn.q_proj", 4096, kTextHidden, ++seed);
        addQuantized(store, base + "self_attn.k_proj", 1024, kTextHidden, ++seed);
        addQuantized(store, base + "self_attn.v_proj", 1024, kTextHidden, ++seed);
        addQuantized(store, base + "self_attn.o_proj", kTextHidden, 4096, ++seed);
        addQuantized(store, base + "mlp.gate_proj", 9728, kTextHidden, ++seed);
        addQuantized(store, base + "mlp.up_proj", 9728, kTextHidden, ++seed);
        addQuantized(store, base + "mlp.down_proj", kTextHidden, 9728, ++seed);
    }
    addOnes(store, prefix + "norm.weight", kTextHidden);
    auto model = std::make_shared<const VisionLanguageModel>(
        ModelConfig::fromJson(config), VisionConfig::fromJson(config, nullptr), std::move(store), options());
    model->textModel()->waitForDecodeTiles();
    return model;
}

void BM_DescribeImageTimeToFirstToken(benchmark::State& state) {
    const auto shared = registryShapedModel(kBenchTextLayers);
    const VisionLanguageModel& model = *shared;
    const auto& vision = model.visionConfig();
    const auto image = randomImage(1280, 1024);
    GenerationSettings settings;
    settings.maxTokens = 1;
    settings.sampling.temperature = 0.0f;
    double towerSeconds = 0.0;
    double textSeconds = 0.0;
    std::size_t promptTokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto features = *model.encodeImage(image, MLXBackend::describedImageAreaLimit, {});
        const auto encoded = std::chrono::steady_clock::now();
        std::vector<std::int32_t> prompt = {151644, 872, 198, vision.visionStartTokenId};
        prompt.insert(prompt.end(), features.tokens(), vision.imageTokenId);
        prompt.push_back(vision.visionEndTokenId);
        for (std::int32_t t = 0; t < 40; ++t) {
            prompt.push_back(1000 + t * 37); // the extraction prompt's words
        }
        prompt.insert(prompt.end(), {151645, 198, 151644, 77091, 198});
        promptTokens = prompt.size();
        const auto result = model.generate(prompt, features, settings);
        benchmark::DoNotOptimize(result.tokens.data());
        const auto done = std::chrono::steady_clock::now();
        towerSeconds = std::chrono::duration<double>(encoded - start).count();
        textSeconds = std::chrono::duration<double>(done - encoded).count();
        // The text share scaled to the model's full depth.
        state.SetIterationTime(towerSeconds + textSeconds * double(kTextLayers) / double(kBenchTextLayers));
    }
    state.counters["prompt_tokens"] = static_cast<double>(promptTokens);
    state.counters["image_s"] = towerSeconds;
    state.counters["text_s_at_bench_depth"] = textSeconds;
    state.counters["text_layers_run"] = static_cast<double>(kBenchTextLayers);
}
BENCHMARK(BM_DescribeImageTimeToFirstToken)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The tower on a 1280 x 1024 image resized by the preprocessor's rule to at most N pixels (the
// argument): the pass's seconds against its patches, from which the description's pixel cap
// (MLXBackend::describedImageAreaLimit) is chosen.
void BM_VisionTowerAtPixelCap(benchmark::State& state) {
    WeightStore store;
    addVisionWeights(store);
    const auto config = VisionConfig::fromJson({{"vision_config", visionJson()}}, nullptr);
    const VisionTower tower(config, std::move(store), {}, sharedPool(), bestIsa());
    ImagePreprocessing capped = config.preprocessing;
    capped.maxPixels = state.range(0);
    const auto patched = preprocessImage(randomImage(1280, 1024), capped);
    double cpu = 0.0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto features = tower.forward(patched);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu = processCpuSeconds() - cpuBefore;
        benchmark::DoNotOptimize(features.embeddings.data());
    }
    state.counters["patches"] = static_cast<double>(patched.patchCount());
    state.counters["pixels"] = static_cast<double>(patched.patchCount() * 256);
    // The pass's processor time over the pool's threads: its wall time on a machine of its own, were
    // the threads never kept waiting. On a shared machine the wall time is longer.
    state.counters["cpu_s_per_thread"] = cpu / static_cast<double>(sharedPool()->size());
}
BENCHMARK(BM_VisionTowerAtPixelCap)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Arg(262'144)
    ->Arg(524'288)
    ->Arg(786'432)
    ->Arg(1'048'576);

// The backend's description with at most `limit` generated tokens: random weights never write the
// end token, and a real description's length depends on the image.
class ShortDescriptions final : public ImageDescribing {
public:
    ShortDescriptions(std::shared_ptr<MLXBackend> backend, std::int64_t limit)
        : backend_(std::move(backend)), limit_(limit) {}
    std::string describeImage(const std::filesystem::path& file, const std::string& prompt,
                              std::int64_t maxTokens, std::optional<InferencePriority> priority,
                              std::stop_token stop, std::optional<Clock::Duration> modelTime) override {
        return backend_->describeImage(file, prompt, std::min(maxTokens, limit_), priority, stop, modelTime);
    }
    std::string describeImage(const ImageFrame& image, const std::string& prompt, std::int64_t maxTokens,
                              std::optional<InferencePriority> priority, std::stop_token stop,
                              std::optional<Clock::Duration> modelTime) override {
        return backend_->describeImage(image, prompt, std::min(maxTokens, limit_), priority, stop, modelTime);
    }

private:
    std::shared_ptr<MLXBackend> backend_;
    std::int64_t limit_;
};

// From attaching a 1280 x 1024 screenshot (40 lines of text) to its "ready" row, through the real
// indexer: the decode, the vision model of the registry's shape (the tower, then the prompt and a
// description of N tokens, the argument, through all 36 text layers; random weights, already
// loaded) and Tesseract. A description and its OCR text of this size stay inline: no embedding.
// The tower's and OCR's shares are measured alone beside it.
void BM_AttachScreenshotToReady(benchmark::State& state) {
    if (!std::filesystem::exists(qwen3VocabularyFolder() / "tokenizer.json")) {
        state.SkipWithError("Qwen3 tokenizer missing: run scripts/setup-deps.sh");
        return;
    }
    auto container = std::make_shared<ModelContainer>();
    container->vision = registryShapedModel(kTextLayers);
    container->model = container->vision->textModel();
    container->tokenizer = std::make_shared<const ModelTokenizerBridge>(
        std::make_shared<const Tokenizer>(Tokenizer::fromFolder(qwen3VocabularyFolder())));
    MLXBackendOptions backendOptions;
    backendOptions.threadPool = sharedPool();
    backendOptions.visionLoader = [container](const std::string&) { return container; };
    const auto backend = std::make_shared<MLXBackend>(std::move(backendOptions));
    const auto ocr = makeTesseractOCR();

    const kelvor::testing::TempDirectory folder;
    const auto screenshot = folder.path() / "screenshot.png";
    std::vector<std::string> lines;
    for (int line = 0; line < 40; ++line) {
        lines.push_back("Line " + std::to_string(line + 1) + ": quarterly revenue grew across every region");
    }
    kelvor::testing::writeTextPng(screenshot, lines, 1280, 1024);

    const std::string session = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    double seconds = 0.0;
    double cpu = 0.0;
    std::int64_t characters = 0;
    std::size_t description = 0;
    for (auto _ : state) {
        const kelvor::testing::TestStore store;
        const kelvor::testing::TempDirectory data;
        AppDirectories::setAppDataDirectoryOverride(data.path());
        auto db = store.open();
        Connection::migrate(*db);
        auto repository =
            std::make_shared<MemoryRepository>(db, std::make_shared<kelvor::testing::FakeLLMBackend>());
        repository->createChatSession(session);
        // A window's time as long as the whole description takes, so that a loaded machine's figure
        // still covers it (the app gives the model 30 s).
        AttachmentIndexingLimits limits;
        limits.windowTime = std::chrono::seconds(3600);
        ChatAttachmentIndexer indexer(repository,
                                      std::make_shared<ShortDescriptions>(backend, state.range(0)), ocr,
                                      Clock::steady(), limits);
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const ChatAttachment pending = indexer.ingest(session, screenshot, "screenshot.png", "image/png");
        indexer.waitForBackgroundWork();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = processCpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        const ChatAttachment ready = *repository->chatAttachment(pending.id);
        if (ready.status != "ready") {
            state.SkipWithError(ready.lastError.value_or("indexing failed").c_str());
        }
        characters = ready.extractedCharCount;
        description = ready.extractedText ? ready.extractedText->find("<ocr-text>") : 0;
        indexer.shutdown();
        AppDirectories::setAppDataDirectoryOverride(std::nullopt);
    }
    // OCR runs on one thread, the rest on the pool: on a machine of its own the attachment would be
    // ready in about OCR's processor time plus the rest's spread over the pool's threads.
    const auto frame = ImageFrame::decode(screenshot, maximumImagePixels);
    auto start = std::chrono::steady_clock::now();
    const double ocrCpuBefore = processCpuSeconds();
    const auto text = ocrDecodedImage(*ocr, *frame.frame);
    const double ocrCpu = processCpuSeconds() - ocrCpuBefore;
    state.counters["ocr_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ocr_cpu_s"] = ocrCpu;
    state.counters["cpu_s"] = cpu;
    state.counters["unshared_estimate_s"] =
        ocrCpu + (cpu - ocrCpu) / static_cast<double>(sharedPool()->size());
    const auto rgb = frame.frame->rgb();
    const RgbImage image{static_cast<std::size_t>(rgb->width), static_cast<std::size_t>(rgb->height),
                         rgb->pixels};
    start = std::chrono::steady_clock::now();
    const auto features = container->vision->encodeImage(image, MLXBackend::describedImageAreaLimit, {});
    state.counters["tower_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["image_tokens"] = static_cast<double>(features ? features->tokens() : 0);
    state.counters["ocr_characters"] = static_cast<double>(text.size());
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["description_bytes"] = static_cast<double>(description);
    state.counters["ready_s"] = seconds;
}
BENCHMARK(BM_AttachScreenshotToReady)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Arg(64);

} // namespace
} // namespace kelvor::toolkit
