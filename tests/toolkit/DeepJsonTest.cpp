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

TEST(DeepJsonTest, TokenizerFileNestedTooDeeplyIsATokenizerError) {
    EXPECT_THROW(static_cast<void>(Tokenizer::fromFiles({deep, std::string(), {}})), TokenizerError);
}

TEST(DeepJsonTest, ModelConfigNestedTooDeeplyIsAToolkitError) {
    const testing::TempDirectory dir;
    std::ofstream(dir.path() / "config.json") << deep;
    EXPECT_THROW(static_cast<void>(ModelConfig::loadFolder(dir.path())), ToolkitError);
}

} // namespace
} // namespace kelvor::toolkit
