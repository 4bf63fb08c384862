#include "toolkit/models/Qwen35Model.h"

#include "support/TempDirectory.h"
#include "support/models/TinyHybridModel.h"
#include "toolkit/Generation.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/Session.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/int8/Int8MatMul.h"
#include "toolkit/models/GatedDeltaNet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

// Checks the hybrid Qwen3.5 models against qwen35_reference.py, a NumPy forward pass of our own
// that reads the same files.

namespace kelvor::toolkit {
namespace {

using testing::TinyHybridBuilder;
using testing::TinyHybridSpec;
using testing::TinyQuant;
using Logits = std::vector<std::vector<float>>;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Logits of every position of `tokens`, as the reference computes them.
Logits referenceLogits(const std::filesystem::path& folder, const std::vector<std::int32_t>& tokens,
                       std::size_t vocab) {
    const auto output = folder / "reference.bin";
    const auto errors = folder / "reference-errors.txt";
    const auto script = std::filesystem::path(KELVOR_TESTS_SOURCE_DIR) / "toolkit" / "qwen35_reference.py";
    std::string command = "/usr/bin/python3 " + quoted(script.string()) + " " + quoted(folder.string()) +
                          " " + quoted(output.string());
    for (const auto token : tokens) {
        command += " " + std::to_string(token);
    }
    command += " 2>" + quoted(errors.string());
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(errors);
        ADD_FAILURE() << "the reference failed: " << std::string(std::istreambuf_iterator<char>(in), {});
        return {};
    }
    std::ifstream in(output, std::ios::binary);
    Logits rows(tokens.size(), std::vector<float>(vocab));
    for (auto& row : rows) {
        in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(vocab * sizeof(float)));
    }
    EXPECT_TRUE(in) << "the reference wrote too few logits";
    return rows;
}

std::vector<std::int32_t> promptOf(std::size_t length, std::size_t vocab, std::size_t salt = 0) {
    std::vector<std::int32_t> tokens(length);
    for (std::size_t i = 0; i < length; ++i) {
        tokens[i] = static_cast<std::int32_t>((i * 37 + 11 + salt * 13) % vocab);
    }
    return tokens;
}

// Largest difference from the expected row, as a share of that row's range.
double rangeError(const std::vector<float>& actual, const std::vector<float>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    }
    return worst / std::max(1e-12, double(*high) - *low);
}

Logits rowsOf(const std::vector<float>& flat, std::size_t vocab) {
    Logits rows;
    for (std::size_t at = 0; at + vocab <= flat.size(); at += vocab) {
        rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(at),
                          flat.begin() + static_cast<std::ptrdiff_t>(at + vocab));
    }
    return rows;
}

LoadOptions exactOptions(Isa isa = bestIsa()) {
    LoadOptions options;
    options.pool = std::make_shared<ThreadPool>(3);
    options.isa = isa;
    options.int8Prefill = false;
    options.int8Decode = false;
    options.kvStorage = KVCacheStorage::f32;
    return options;
}

struct HybridCase {
    const char* name;
    TinyHybridSpec spec;
    Isa isa = bestIsa();
    // Past 64 tokens the prompt's attention runs in several query blocks.
    std::size_t promptLength = 9;
};

void PrintTo(const HybridCase& hybridCase, std::ostream* out) {
    *out << hybridCase.name;
}

std::vector<HybridCase> hybridCases() {
    std::vector<HybridCase> cases;
    cases.push_back({"Dense4BitLongPrompt", TinyHybridSpec{}, bestIsa(), 70});
    TinyHybridSpec eight;
    eight.quant = TinyQuant{8, 32};
    eight.tied = true;
    cases.push_back({"Dense8BitTied", eight});
    TinyHybridSpec plain;
    plain.quant.reset();
    plain.layerTypes = {"linear_attention", "full_attention"};
    cases.push_back({"DenseFloatGenericKernels", plain, Isa::Generic});
    TinyHybridSpec experts;
    experts.experts = 8;
    experts.perToken = 2;
    cases.push_back({"Experts4Bit", experts});
    TinyHybridSpec expertsEight;
    expertsEight.experts = 6;
    expertsEight.perToken = 3;
    expertsEight.renormalise = false;
    expertsEight.quant = TinyQuant{8, 64};
    expertsEight.expertIntermediate = 64;
    expertsEight.layerTypes = {"full_attention", "linear_attention", "linear_attention"};
    cases.push_back({"Experts8BitUnnormalised", expertsEight});
    TinyHybridSpec raw;
    raw.raw = true;
    raw.experts = 4;
    raw.sharedIntermediate = 0;
    raw.layerTypes = {"linear_attention", "full_attention", "linear_attention", "full_attention"};
    cases.push_back({"RawCheckpointExpertsWithoutShared", raw});
    return cases;
}

class HybridModel : public ::testing::TestWithParam<HybridCase> {
protected:
    kelvor::testing::TempDirectory dir_;
};

// One reference run per model covers the prompt and the greedy continuation: every position of the
// one-shot forward, of token-by-token decoding and of chunked prefill is checked against it.
TEST_P(HybridModel, MatchesTheReferencePositionByPosition) {
    const auto& spec = GetParam().spec;
    TinyHybridBuilder(spec).write(dir_.path());
    const auto model = loadLanguageModel(dir_.path(), exactOptions(GetParam().isa));
    const std::size_t vocab = spec.vocab;
    const auto prompt = promptOf(GetParam().promptLength, vocab);

    Session session(model);
    GenerationSettings settings;
    settings.maxTokens = 6;
    settings.stopTokens = std::vector<std::int32_t>{};
    const auto generated = generate(session, prompt, settings).tokens;
    ASSERT_EQ(generated.size(), 6u);
    auto sequence = prompt;
    sequence.insert(sequence.end(), generated.begin(), generated.end());

    const auto expected = referenceLogits(dir_.path(), sequence, vocab);
    ASSERT_EQ(expected.size(), sequence.size());

    auto cache = model->makeCache();
    ForwardOptions all;
    all.allLogits = true;
    const auto oneShot = rowsOf(model->forward(sequence, cache, all).logits, vocab);
    ASSERT_EQ(oneShot.size(), sequence.size());

    auto stepCache = model->makeCache();
    for (std::size_t t = 0; t < sequence.size(); ++t) {
        const std::int32_t token[] = {sequence[t]};
        const auto stepped = model->forward(token, stepCache).logits;
        EXPECT_LT(rangeError(stepped, expected[t]), 1e-4) << "decoded position " << t;
        EXPECT_LT(rangeError(oneShot[t], expected[t]), 1e-4) << "one-shot position " << t;
    }

    Session chunked(model);
    EXPECT_LT(rangeError(chunked.append(sequence, 4), oneShot.back()), 1e-5);
    // A cached state continued by several tokens at once, as a later turn does.
    Session continued(model);
    continued.append(std::span(sequence).first(7));
    EXPECT_LT(rangeError(continued.append(std::span(sequence).subspan(7)), oneShot.back()), 1e-5);

    // Greedy choices agree with the reference (up to a tie within its tolerance).
    for (std::size_t i = 0; i < generated.size(); ++i) {
        const auto& row = expected[prompt.size() - 1 + i];
        const float best = *std::max_element(row.begin(), row.end());
        const auto [low, high] = std::minmax_element(row.begin(), row.end());
        EXPECT_GE(row[static_cast<std::size_t>(generated[i])], best - 1e-4f * (*high - *low))
            << "token " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HybridModel, ::testing::ValuesIn(hybridCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class HybridFixture : public ::testing::Test {
protected:
    std::shared_ptr<const LanguageModel> load(const TinyHybridSpec& spec = {}) {
        TinyHybridBuilder(spec).write(dir_.path());
        return loadLanguageModel(dir_.path(), exactOptions());
    }

    kelvor::testing::TempDirectory dir_;
};

TEST_F(HybridFixture, RawAndConvertedLayoutsGiveTheSameModel) {
    // Float norms so the zero-centred copies differ from the converted ones only by the shift.
    TinyHybridSpec converted;
    converted.denseType = DType::F32;
    converted.experts = 4;
    TinyHybridSpec raw = converted;
    raw.raw = true;
    TinyHybridSpec unshifted = converted;
    unshifted.centredNorms = true;
    const auto loadInto = [](const TinyHybridSpec& spec, const std::filesystem::path& folder) {
        TinyHybridBuilder(spec).write(folder);
        return Qwen35Model::create(ModelConfig::loadFolder(folder), WeightStore::loadFolder(folder),
                                   exactOptions());
    };
    kelvor::testing::TempDirectory rawDir;
    kelvor::testing::TempDirectory unshiftedDir;
    const auto fromConverted = loadInto(converted, dir_.path());
    const auto fromRaw = loadInto(raw, rawDir.path());
    const auto fromUnshifted = loadInto(unshifted, unshiftedDir.path());
    // The converted files keep multi-token-prediction tensors; they must not trigger the shift.
    EXPECT_FALSE(fromConverted->shiftedNorms());
    EXPECT_TRUE(fromRaw->shiftedNorms());
    EXPECT_TRUE(fromUnshifted->shiftedNorms());
    const auto tokens = promptOf(7, converted.vocab);
    auto cache = fromConverted->makeCache();
    const auto expected = fromConverted->forward(tokens, cache).logits;
    for (const auto& model : {fromRaw, fromUnshifted}) {
        auto other = model->makeCache();
        EXPECT_LT(rangeError(model->forward(tokens, other).logits, expected), 1e-5);
    }
}

TEST_F(HybridFixture, Int8PromptProcessingStaysCloseToTheExactPath) {
    if (int8KernelIsas().empty()) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    TinyHybridSpec spec;
    TinyHybridBuilder(spec).write(dir_.path());
    const auto exact = loadLanguageModel(dir_.path(), exactOptions());
    const auto tokens = promptOf(12, spec.vocab);
    ForwardOptions all;
    all.allLogits = true;
    auto second = exact->makeCache();
    const auto expected = rowsOf(exact->forward(tokens, second, all).logits, spec.vocab);
    for (const Isa isa : int8KernelIsas()) {
        SCOPED_TRACE(isaName(isa));
        LoadOptions fast = exactOptions(isa);
        fast.int8Prefill = true;
        const auto quick = loadLanguageModel(dir_.path(), fast);
        auto first = quick->makeCache();
        const auto approximate = rowsOf(quick->forward(tokens, first, all).logits, spec.vocab);
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            EXPECT_LT(rangeError(approximate[t], expected[t]), 0.05) << "position " << t;
        }
    }
}

// Decoding from int8 tiles (every dense product, the router, the shared expert and a tied head)
// and the routed experts in int8 from the file's layout, one token at a time, against the exact path. Every
// expert is chosen, so no near tie in the routing turns a small error into another expert. Measured: at
// most 2.0 % (dense) and 1.8 % (experts) of the logits' range, as the int8 prompt path.
TEST_F(HybridFixture, Int8DecodingStaysCloseToTheExactPath) {
    if (int8KernelIsas().empty()) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    TinyHybridSpec experts;
    experts.experts = 4;
    experts.perToken = 4;
    experts.tied = true;
    for (const Isa isa : int8KernelIsas()) {
        SCOPED_TRACE(isaName(isa));
        for (const auto& [name, spec] :
             {std::pair{"dense", TinyHybridSpec{}}, std::pair{"experts", experts}}) {
            TinyHybridBuilder(spec).write(dir_.path());
            LoadOptions fast = exactOptions(isa);
            fast.int8Decode = true;
            const auto quick = loadLanguageModel(dir_.path(), fast);
            const auto exact = loadLanguageModel(dir_.path(), exactOptions());
            const auto tokens = promptOf(16, spec.vocab);
            auto first = quick->makeCache();
            auto second = exact->makeCache();
            double worst = 0.0;
            for (std::size_t t = 0; t < tokens.size(); ++t) {
                const std::int32_t token[] = {tokens[t]};
                const auto approximate = quick->forward(token, first).logits;
                const auto expected = exact->forward(token, second).logits;
                const double error = rangeError(approximate, expected);
                EXPECT_LT(error, 0.05) << name << " position " << t;
                worst = std::max(worst, error);
            }
            // Identical logits would mean the option was ignored.
            EXPECT_GT(worst, 0.0) << name;
            // Tiles beyond the memory limit are not made: the products decode in int8 from the file's
            // layout, rounding the input as the tiles do, so they give the tiles' logits.
            LoadOptions limited = fast;
            limited.decodeTileLimitBytes = 1;
            const auto fromFile = loadLanguageModel(dir_.path(), limited);
            auto third = fromFile->makeCache();
            auto fourth = exact->makeCache();
            auto fifth = quick->makeCache();
            for (const auto token : std::span(tokens).first(4)) {
                const std::int32_t one[] = {token};
                const auto inPlace = fromFile->forward(one, third).logits;
                EXPECT_LT(rangeError(inPlace, exact->forward(one, fourth).logits), 0.05) << name;
                EXPECT_LT(rangeError(inPlace, quick->forward(one, fifth).logits), 1e-4) << name;
            }
        }
    }
}

TEST_F(HybridFixture, RefusesWhatItCannotRunByName) {
    struct Edit {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        const char* message;
    };
    const std::vector<Edit> edits = {
        {"architecture", [](auto& config) { config["model_type"] = "qwen3_next"; },
         "model type 'qwen3_next' is not supported"},
        {"layer kind",
         [](auto& config) {
             config["text_config"]["layer_types"] = {"linear_attention", "sliding_attention",
                                                     "linear_attention", "full_attention"};
         },
         "layer type 'sliding_attention' is not supported"},
        {"expert count", [](auto& config) { config["text_config"]["num_experts_per_tok"] = 9; },
         "num_experts_per_tok must be between 1 and num_experts"},
    };
    TinyHybridSpec spec;
    spec.experts = 8;
    TinyHybridBuilder(spec).write(dir_.path());
    std::ifstream in(dir_.path() / "config.json");
    const auto original = nlohmann::json::parse(in);
    for (const auto& edit : edits) {
        auto config = original;
        edit.edit(config);
        std::ofstream(dir_.path() / "config.json") << config.dump();
        try {
            (void)loadLanguageModel(dir_.path(), exactOptions());
            ADD_FAILURE() << edit.name << ": loaded";
        } catch (const ToolkitError& error) {
            EXPECT_NE(std::string(error.what()).find(edit.message), std::string::npos)
                << edit.name << ": " << error.what();
        }
    }
}

TEST_F(HybridFixture, CacheOnlyGrowsOrStartsOver) {
    const auto model = load();
    auto cache = model->makeCache();
    EXPECT_FALSE(cache.rewindable());
    const auto tokens = promptOf(6, 96);
    const auto fresh = model->forward(tokens, cache).logits;
    EXPECT_THROW(cache.truncate(3), ToolkitError);
    EXPECT_EQ(cache.length(), 6u);
    cache.truncate(6);
    cache.truncate(0);
    EXPECT_EQ(model->forward(tokens, cache).logits, fresh);
    cache.clear();
    EXPECT_EQ(model->forward(tokens, cache).logits, fresh);
}

TEST_F(HybridFixture, GenerationExtendsTheCachedTurnOrPrefillsEverything) {
    const auto model = load();
    GenerationSettings settings;
    settings.maxTokens = 3;
    settings.stopTokens = std::vector<std::int32_t>{};
    const auto first = promptOf(8, 96);

    struct Turn {
        const char* name;
        std::vector<std::int32_t> prompt;
        std::size_t reused;
    };
    Session probe(model);
    generate(probe, first, settings);
    const auto held = std::vector<std::int32_t>(probe.tokens().begin(), probe.tokens().end());
    auto extended = held;
    extended.insert(extended.end(), {5, 6, 7});
    auto diverging = held;
    diverging[3] = (diverging[3] + 1) % 96;
    diverging.push_back(9);
    const std::vector<Turn> turns = {
        {"extends the held tokens", extended, held.size()},
        {"repeats the held tokens exactly", held, 0},
        {"differs in a middle token", diverging, 0},
        {"is a prefix of the held tokens", std::vector<std::int32_t>(held.begin(), held.begin() + 4), 0},
    };
    for (const auto& turn : turns) {
        Session session(model);
        generate(session, first, settings);
        const auto result = generate(session, turn.prompt, settings);
        EXPECT_EQ(result.reusedPrefix, turn.reused) << turn.name;
        EXPECT_EQ(result.prefilledTokens, turn.prompt.size() - turn.reused) << turn.name;
        Session fresh(model);
        EXPECT_EQ(generate(fresh, turn.prompt, settings).tokens, result.tokens) << turn.name;
    }
}

TEST_F(HybridFixture, AFailedAppendStartsTheSessionOver) {
    const auto model = load();
    Session session(model);
    session.append(promptOf(5, 96));
    const std::vector<std::int32_t> bad{4, 5, 6, 96};
    EXPECT_THROW(session.append(bad, 2), ToolkitError);
    EXPECT_EQ(session.length(), 0u);
    EXPECT_EQ(session.cache().length(), 0u);
    const auto tokens = promptOf(5, 96);
    const auto again = session.append(tokens);
    Session fresh(model);
    EXPECT_EQ(again, fresh.append(tokens));
}

TEST_F(HybridFixture, WeightBytesPerTokenCountOnlyTheChosenExperts) {
    TinyHybridSpec dense;
    TinyHybridSpec sparse;
    sparse.experts = 8;
    sparse.perToken = 2;
    kelvor::testing::TempDirectory other;
    TinyHybridBuilder(sparse).write(other.path());
    const auto many = loadLanguageModel(other.path(), exactOptions());
    sparse.perToken = 4;
    kelvor::testing::TempDirectory third;
    TinyHybridBuilder(sparse).write(third.path());
    const auto more = loadLanguageModel(third.path(), exactOptions());
    // Doubling the experts per token adds 2 experts per layer: 4 layers x 2 x (3 matrices of 32 x 64).
    const std::size_t expert = 3 * (32 * 64 / 2 + 2 * 32 * 64 / 32 * 2);
    EXPECT_EQ(more->weightBytesPerToken() - many->weightBytesPerToken(), 4 * 2 * expert);
}

// Experts stacked along a leading axis, as the converters store them: each index reads its own slice.
TEST(StackedExperts, EachIndexReadsItsOwnMatrix) {
    constexpr std::size_t kExperts = 3;
    constexpr std::size_t kRows = 4;
    constexpr std::size_t kCols = 32;
    const auto codeAt = [](std::size_t e, std::size_t r, std::size_t c) {
        return static_cast<std::uint32_t>((e * 5 + r * 3 + c) % 16);
    };
    std::vector<std::uint32_t> codes;
    std::vector<float> scales;
    std::vector<float> biases;
    for (std::size_t e = 0; e < kExperts; ++e) {
        for (std::size_t r = 0; r < kRows; ++r) {
            for (std::size_t c = 0; c < kCols; ++c) {
                codes.push_back(codeAt(e, r, c));
            }
            scales.push_back(0.25f * static_cast<float>(e + 1));
            biases.push_back(-static_cast<float>(e + r));
        }
    }
    const auto words = testing::packBits(codes, kExperts * kRows, kCols, 4);
    const auto bytesOf = [](const auto& values) {
        std::vector<std::byte> bytes(values.size() * sizeof(values[0]));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };
    WeightStore store;
    store.addOwned("experts.weight", DType::U32, {kExperts, kRows, kCols / 8}, bytesOf(words));
    store.addOwned("experts.scales", DType::F32, {kExperts, kRows, 1}, bytesOf(scales));
    store.addOwned("experts.biases", DType::F32, {kExperts, kRows, 1}, bytesOf(biases));
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, 32};
    for (std::size_t e = 0; e < kExperts; ++e) {
        const auto expert = Linear::loadStacked(store, "experts", e, kExperts, kRows, kCols, quantization);
        std::vector<float> row(kCols);
        for (std::size_t r = 0; r < kRows; ++r) {
            expert.row(r, row.data(), bestIsa());
            for (std::size_t c = 0; c < kCols; ++c) {
                EXPECT_FLOAT_EQ(row[c],
                                scales[e * kRows + r] * float(codeAt(e, r, c)) + biases[e * kRows + r])
                    << "expert " << e << " row " << r << " column " << c;
            }
        }
    }
    EXPECT_THROW((void)Linear::loadStacked(store, "experts", 3, kExperts, kRows, kCols, quantization),
                 ToolkitError);
    EXPECT_THROW((void)Linear::loadStacked(store, "experts", 0, 4, kRows, kCols, quantization), ToolkitError);
    EXPECT_THROW((void)Linear::load(store, "experts", kRows, kCols, quantization), ToolkitError);
}

// A Gated DeltaNet with hand-made weights: which convolution tap meets which token.
class ConvolutionTaps : public ::testing::Test {
protected:
    static constexpr std::size_t kHidden = 4;
    static constexpr std::size_t kWidth = 6; // query 2, key 2, value 2

    static void addFloats(WeightStore& store, const std::string& name, std::vector<std::size_t> shape,
                          const std::vector<float>& values) {
        std::vector<std::byte> bytes(values.size() * sizeof(float));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        store.addOwned(name, DType::F32, std::move(shape), std::move(bytes));
    }

    static GatedDeltaNet::Shape shape() {
        GatedDeltaNet::Shape s;
        s.hidden = kHidden;
        s.keyHeads = 1;
        s.valueHeads = 1;
        s.keyDim = 2;
        s.valueDim = 2;
        s.kernel = 4;
        return s;
    }

    // Every tap of every channel is `taps`, stored in the given layout.
    static WeightStore store(const std::vector<float>& taps, std::vector<std::size_t> convShape) {
        WeightStore store;
        std::vector<float> qkv(kWidth * kHidden);
        for (std::size_t i = 0; i < qkv.size(); ++i) {
            qkv[i] = 0.1f * static_cast<float>((i * 7) % 11) - 0.4f;
        }
        addFloats(store, "l.in_proj_qkv.weight", {kWidth, kHidden}, qkv);
        addFloats(store, "l.in_proj_z.weight", {2, kHidden}, std::vector<float>(2 * kHidden, 0.5f));
        addFloats(store, "l.in_proj_b.weight", {1, kHidden}, std::vector<float>(kHidden, 0.3f));
        addFloats(store, "l.in_proj_a.weight", {1, kHidden}, std::vector<float>(kHidden, -0.2f));
        addFloats(store, "l.out_proj.weight", {kHidden, 2}, {1, 0, 0, 1, 1, 1, 1, -1});
        std::vector<float> conv;
        for (std::size_t c = 0; c < kWidth; ++c) {
            conv.insert(conv.end(), taps.begin(), taps.end());
        }
        addFloats(store, "l.conv1d.weight", std::move(convShape), conv);
        addFloats(store, "l.A_log", {1}, {0.0f});
        addFloats(store, "l.dt_bias", {1}, {1.0f});
        addFloats(store, "l.norm.weight", {2}, {1.0f, 1.0f});
        return store;
    }

    // Which of four tokens get a non-zero output.
    static std::vector<bool> activeTokens(const std::vector<float>& taps,
                                          std::vector<std::size_t> convShape) {
        const auto weights = store(taps, std::move(convShape));
        const auto layer = GatedDeltaNet::load(weights, "l", shape(), {});
        auto state = layer.makeState();
        const std::vector<float> x = {1, 2, -1, 0.5f, 0.3f, -2, 1, 1, -1, 1, 2, 0, 0.7f, 0.1f, -0.4f, 1};
        std::vector<float> out(4 * kHidden);
        ThreadPool pool(1);
        layer.forward(x.data(), 4, state, out.data(), pool, bestIsa(), false);
        std::vector<bool> active;
        for (std::size_t t = 0; t < 4; ++t) {
            active.push_back(std::any_of(out.begin() + long(t * kHidden),
                                         out.begin() + long((t + 1) * kHidden),
                                         [](float v) { return v != 0.0f; }));
        }
        return active;
    }
};

TEST_F(ConvolutionTaps, TheLastTapMeetsTheCurrentTokenInEitherStoredLayout) {
    for (const auto& layout :
         {std::vector<std::size_t>{kWidth, 4, 1}, std::vector<std::size_t>{kWidth, 1, 4}}) {
        // Only the oldest tap: the first three tokens see only the empty window.
        EXPECT_EQ(activeTokens({1, 0, 0, 0}, layout), (std::vector<bool>{false, false, false, true}));
        EXPECT_EQ(activeTokens({0, 0, 1, 0}, layout), (std::vector<bool>{false, true, true, true}));
        EXPECT_EQ(activeTokens({0, 0, 0, 1}, layout), (std::vector<bool>{true, true, true, true}));
    }
}

TEST_F(ConvolutionTaps, AnotherShapeIsRefused) {
    const auto weights = store({0, 0, 0, 1}, {4, kWidth, 1});
    EXPECT_THROW((void)GatedDeltaNet::load(weights, "l", shape(), {}), ToolkitError);
}

} // namespace
} // namespace kelvor::toolkit
