#include "support/TempDirectory.h"
#include "support/models/TinyHybridModel.h"
#include "support/models/TinyModel.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/kernels/int8/Int8MatMul.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

// A model whose products decode from int8 tiles keeps one resident copy of their weights: the
// tiles. The file's pages they were copied from leave the process's resident memory.

namespace kelvor::toolkit {
namespace {

using testing::TinyHybridBuilder;
using testing::TinyHybridSpec;
using testing::TinyModelBuilder;
using testing::TinyModelSpec;

// Resident bytes of this process's mappings of `file`, and the bytes those mappings span.
struct MappedSizes {
    std::size_t resident = 0;
    std::size_t mapped = 0;
};

MappedSizes mappedSizesOf(const std::filesystem::path& file) {
    const std::string wanted = std::filesystem::canonical(file).string();
    std::ifstream smaps("/proc/self/smaps");
    MappedSizes sizes;
    bool inFile = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            // A mapping's header: range, permissions, offset, device, inode, path.
            std::string permissions, offset, device, inode, path;
            fields >> permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            inFile = path == wanted;
        } else if (inFile && (first == "Rss:" || first == "Size:")) {
            std::size_t kilobytes = 0;
            fields >> kilobytes;
            (first == "Rss:" ? sizes.resident : sizes.mapped) += kilobytes * 1024;
        }
    }
    return sizes;
}

struct TilesCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
};

void PrintTo(const TilesCase& tilesCase, std::ostream* out) {
    *out << tilesCase.name;
}

std::vector<TilesCase> tilesCases() {
    // Wide enough that the pages a matrix shares with its neighbours (kept) are few.
    TinyModelSpec dense;
    dense.hidden = 512;
    dense.intermediate = 1536;
    dense.heads = 8;
    dense.kvHeads = 4;
    dense.headDim = 64;
    dense.vocab = 512;
    TinyHybridSpec hybrid;
    hybrid.hidden = 512;
    hybrid.intermediate = 1536;
    hybrid.headDim = 64;
    hybrid.keyDim = 128;
    hybrid.valueDim = 128;
    hybrid.vocab = 512;
    hybrid.extras = false;
    hybrid.wordCodes = true;
    return {
        {"Qwen3", [dense](const auto& folder) { TinyModelBuilder(dense).write(folder); }},
        {"Qwen35", [hybrid](const auto& folder) { TinyHybridBuilder(hybrid).write(folder); }},
    };
}

// Writes the case's model; skipped where the processor has no int8 kernels.
class DecodeTilesMemory : public ::testing::TestWithParam<TilesCase> {
protected:
    void SetUp() override {
        if (int8KernelsFor(bestIsa()) == Int8Kernels::none) {
            GTEST_SKIP() << "no int8 kernels here";
        }
        GetParam().write(dir_.path());
    }

    // int8 decoding on a pool of two, its tiles built after the load from `backgroundFrom` bytes.
    static LoadOptions int8Options(std::uint64_t backgroundFrom) {
        LoadOptions options;
        options.pool = std::make_shared<ThreadPool>(2);
        options.int8Decode = true;
        options.backgroundTilesFromBytes = backgroundFrom;
        return options;
    }

    kelvor::testing::TempDirectory dir_;
};

TEST_P(DecodeTilesMemory, TheFilesPagesOfTiledProductsLeaveResidentMemory) {
    const auto file = dir_.path() / "model.safetensors";
    const auto fileBytes = std::filesystem::file_size(file);
    const std::vector<std::int32_t> prompt = {3, 17, 42, 5, 99};
    std::vector<float> exactPromptFromTiles;
    for (const bool int8Prompt : {true, false}) {
        LoadOptions options = int8Options(0);
        options.int8Prefill = int8Prompt;
        const auto model = loadLanguageModel(dir_.path(), options);
        const auto loaded = mappedSizesOf(file);
        ASSERT_GE(loaded.mapped, fileBytes) << "the model maps its file";
        // What stays is the header, the norms, the convolution and the pages matrices share.
        EXPECT_LT(loaded.resident, fileBytes / 10) << "int8 prompt " << int8Prompt;
        // Prompt and decode read the tiles, not the file (only the embedding rows of the tokens).
        auto cache = model->makeCache();
        ForwardOptions hidden;
        hidden.lastHidden = true;
        const auto state = model->forward(prompt, cache, hidden).lastHidden;
        if (!int8Prompt) {
            exactPromptFromTiles = state;
        }
        const std::int32_t next[] = {7};
        model->forward(next, cache);
        EXPECT_LT(mappedSizesOf(file).resident, fileBytes / 10) << "int8 prompt " << int8Prompt;
    }
    // Without tiles the products read the file itself; the exact prompt path gives the same hidden
    // state from the tiles as from the file.
    LoadOptions exact;
    exact.pool = std::make_shared<ThreadPool>(2);
    exact.int8Prefill = false;
    exact.int8Decode = false;
    const auto model = loadLanguageModel(dir_.path(), exact);
    auto cache = model->makeCache();
    ForwardOptions hidden;
    hidden.lastHidden = true;
    const auto expected = model->forward(prompt, cache, hidden).lastHidden;
    EXPECT_GT(mappedSizesOf(file).resident, fileBytes / 2);
    ASSERT_EQ(exactPromptFromTiles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(exactPromptFromTiles[i], expected[i], 1e-4f * (1.0f + std::fabs(expected[i]))) << i;
    }
}

// Logits of a prompt and of three tokens decoded after it, one after another.
std::vector<std::vector<float>> stepLogits(const LanguageModel& model) {
    auto cache = model.makeCache();
    std::vector<std::vector<float>> steps;
    steps.push_back(model.forward(std::vector<std::int32_t>{3, 17, 42, 5, 99}, cache).logits);
    for (const std::int32_t token : {7, 11, 13}) {
        const std::int32_t one[] = {token};
        steps.push_back(model.forward(one, cache).logits);
    }
    return steps;
}

// Tiles built after the load, as a large model's are: the model answers at once (from the file's
// layout where its tiles are not ready yet) with the logits it has from tiles, and once they are
// all in use the file's pages have left resident memory.
TEST_P(DecodeTilesMemory, TilesBuiltAfterTheLoadTakeOverWithOneResidentCopy) {
    const auto file = dir_.path() / "model.safetensors";
    const auto fileBytes = std::filesystem::file_size(file);
    const auto expected = stepLogits(*loadLanguageModel(dir_.path(), int8Options(0)));
    const auto model = loadLanguageModel(dir_.path(), int8Options(1));
    // Each product reads the file's layout or its tiles, whichever is there: the integer sums are
    // the same, only the order of the float sums differs.
    const auto whileBuilding = stepLogits(*model);
    model->waitForDecodeTiles();
    EXPECT_LT(mappedSizesOf(file).resident, fileBytes / 10);
    EXPECT_EQ(stepLogits(*model), expected);
    ASSERT_EQ(whileBuilding.size(), expected.size());
    for (std::size_t step = 0; step < expected.size(); ++step) {
        ASSERT_EQ(whileBuilding[step].size(), expected[step].size());
        const auto [low, high] = std::minmax_element(expected[step].begin(), expected[step].end());
        for (std::size_t i = 0; i < expected[step].size(); ++i) {
            EXPECT_NEAR(whileBuilding[step][i], expected[step][i], 1e-3f * (*high - *low))
                << step << " " << i;
        }
    }
}

// A model let go while its tiles are being built stops the build and waits for it before its
// products go (the sanitizers see any product the build touched after that).
TEST_P(DecodeTilesMemory, AModelLetGoWhileItsTilesAreBuiltStopsTheBuild) {
    for (int load = 0; load < 4; ++load) {
        const auto model = loadLanguageModel(dir_.path(), int8Options(1));
        if (load % 2 == 1) {
            auto cache = model->makeCache();
            const std::int32_t one[] = {7};
            EXPECT_FALSE(model->forward(one, cache).logits.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DecodeTilesMemory, ::testing::ValuesIn(tilesCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvor::toolkit
