#include "support/TempDirectory.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/SafetensorsFile.h"
#include "toolkit/SafetensorsWriter.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/WeightStore.h"
#include "toolkit/tokenizer/Tokenizer.h"
#include "toolkit/tokenizer/TokenizerError.h"
#include "toolkit/whisper/WhisperConfig.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::toolkit {
namespace {

// A model folder's JSON files are downloaded, so they are untrusted input.
const std::string deep = "{\"model\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";

std::string nestedObjects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "{\"a\":";
    }
    return text + "1" + std::string(static_cast<std::size_t>(levels), '}');
}

TEST(DeepJsonTest, TokenizerFileNestedTooDeeplyIsATokenizerError) {
    // Deep values in members the tokenizer never reads would still be copied
    // with the document; the limit is the same as every other JSON reader's.
    const std::vector<std::string> files = {
        deep,
        "{\"extra\": " + nestedObjects(150'000) + "}",
        "{\"extra\": " + std::string(513, '[') + std::string(513, ']') + "}",
    };
    for (const std::string& file : files) {
        try {
            static_cast<void>(Tokenizer::fromFiles({file, std::string(), {}}));
            ADD_FAILURE() << file.substr(0, 40);
        } catch (const TokenizerError& error) {
            EXPECT_NE(std::string(error.what()).find("nested more than 512 levels"), std::string::npos)
                << error.what();
        }
    }
}

TEST(DeepJsonTest, ModelConfigNestedTooDeeplyIsAToolkitError) {
    const kelvor::testing::TempDirectory dir;
    std::ofstream(dir.path() / "config.json") << deep;
    EXPECT_THROW(static_cast<void>(ModelConfig::loadFolder(dir.path())), ToolkitError);
}

TEST(DeepJsonTest, WhisperConfigNestedTooDeeplyIsAToolkitError) {
    // A speech model's config.json with "quantization" 100,000 levels deep (200 KB):
    // parsed unbounded and then copied, it overflowed the stack.
    const std::string shape = R"("n_mels": 80, "n_audio_ctx": 1500, "n_audio_state": 64, "n_audio_head": 2,
        "n_audio_layer": 1, "n_vocab": 100, "n_text_ctx": 448, "n_text_state": 64, "n_text_head": 2,
        "n_text_layer": 1)";
    const kelvor::testing::TempDirectory dir;
    std::ofstream(dir.path() / "config.json")
        << "{" << shape << R"(, "quantization": )" << std::string(100'000, '[') << std::string(100'000, ']')
        << "}";
    EXPECT_THROW(static_cast<void>(whisper::WhisperConfig::loadFolder(dir.path())), ToolkitError);

    // The same shape, plainly quantised, still loads.
    std::ofstream(dir.path() / "config.json")
        << "{" << shape << R"(, "quantization": {"group_size": 64, "bits": 4}})";
    EXPECT_EQ(whisper::WhisperConfig::loadFolder(dir.path()).quantization.defaults->bits, 4);
}

TEST(DeepJsonTest, SafetensorsHeaderNestedTooDeeplyIsRefused) {
    // Metadata nobody reads, 100,000 levels deep; the tensor table itself is fine.
    const std::string header = R"({"__metadata__": {"x": )" + std::string(100'000, '[') +
                               std::string(100'000, ']') +
                               R"(}, "a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]}})";
    std::vector<std::byte> image(8 + header.size() + 4);
    const std::uint64_t length = header.size();
    std::memcpy(image.data(), &length, 8);
    std::memcpy(image.data() + 8, header.data(), header.size());
    try {
        static_cast<void>(parseSafetensors(image, "deep.safetensors"));
        ADD_FAILURE() << "parsed";
    } catch (const ToolkitError& error) {
        EXPECT_NE(std::string(error.what()).find("512"), std::string::npos) << error.what();
    }
}

TEST(DeepJsonTest, WeightIndexNestedTooDeeplyIsRefused) {
    const kelvor::testing::TempDirectory dir;
    SafetensorsWriter weights;
    weights.addF32("a", {1}, std::vector<float>{1.0f});
    weights.write(dir.path() / "model-00001-of-00001.safetensors");
    std::ofstream(dir.path() / "model.safetensors.index.json")
        << R"({"metadata": )" << std::string(100'000, '[') << std::string(100'000, ']')
        << R"(, "weight_map": {"a": "model-00001-of-00001.safetensors"}})";
    try {
        static_cast<void>(WeightStore::loadFolder(dir.path()));
        ADD_FAILURE() << "loaded";
    } catch (const ToolkitError& error) {
        EXPECT_NE(std::string(error.what()).find("512"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace kelvor::toolkit
