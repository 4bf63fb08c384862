#include "support/TempDirectory.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/tokenizer/Tokenizer.h"
#include "toolkit/tokenizer/TokenizerError.h"
#include "toolkit/whisper/WhisperConfig.h"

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

} // namespace
} // namespace kelvor::toolkit
