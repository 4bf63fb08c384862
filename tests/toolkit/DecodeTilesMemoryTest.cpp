#include "support/TempDirectory.h"
#include "support/models/TinyHybridModel.h"
#include "support/models/TinyModel.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/kernels/int8/Int8MatMul.h"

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

class DecodeTilesMemory : public ::testing::TestWithParam<TilesCase> {
protected:
    kelvor::testing::TempDirectory dir_;
};

TEST_P(DecodeTilesMemory, TheFilesPagesOfTiledProductsLeaveResidentMemory) {
    if (int8KernelsFor(bestIsa()) == Int8Kernels::none) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    GetParam().write(dir_.path());
    const auto file = dir_.path() / "model.safetensors";
    const auto fileBytes = std::filesystem::file_size(file);
    const std::vector<std::int32_t> prompt = {3, 17, 42, 5, 99};
    std::vector<float> exactPromptFromTiles;
    for (const bool int8Prompt : {true, false}) {
        LoadOptions options;
        options.pool = std::make_shared<ThreadPool>(2);
        options.int8Prefill = int8Prompt;
        options.int8Decode = true;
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

INSTANTIATE_TEST_SUITE_P(Models, DecodeTilesMemory, ::testing::ValuesIn(tilesCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvor::toolkit
