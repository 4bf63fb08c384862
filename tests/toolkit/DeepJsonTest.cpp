#include "support/TempDirectory.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/tokenizer/Tokenizer.h"
#include "toolkit/tokenizer/TokenizerError.h"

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

} // namespace
} // namespace kelvor::toolkit
