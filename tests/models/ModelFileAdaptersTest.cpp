#include "models/ModelFileAdapters.h"

#include "support/FakeHub.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"
#include "toolkit/tokenizer/TokenizerError.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

namespace fs = std::filesystem;

class ModelFileAdaptersTest : public ::testing::Test {
protected:
    HubBridge bridge() const {
        HubClient::Options options;
        options.endpoint = hub.endpoint();
        return HubBridge{std::make_shared<const HubClient>(makeCurlHttpClient(), options)};
    }

    testing::TempDirectory temp;
    testing::FakeHub hub;
    testing::ScopedEnvironment cache{"XDG_CACHE_HOME", temp.path().string()};
};

TEST_F(ModelFileAdaptersTest, HubBridgeFetchesMainIntoTheHubCache) {
    hub.addRepository("owner/Model",
                      {{"config.json", "{}"}, {"model.safetensors", "w"}, {"README.md", "hi"}});
    const fs::path folder = bridge().download("owner/Model", std::nullopt, {"*.json"}, true);
    EXPECT_EQ(folder, temp.path() / "Kelvor" / "hub" / "owner--Model" / "main");
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "model.safetensors")); // outside the patterns
    EXPECT_FALSE(fs::exists(temp.path() / "Kelvor" / "models"));
}

TEST_F(ModelFileAdaptersTest, HubBridgeRefusesBadIDsBeforeAnyNetworkUse) {
    for (const std::string id : {"no-slash", "a/b/c", "../x", "", "a/.."}) {
        EXPECT_THROW((void)bridge().download(id, std::nullopt, {}, false), InvalidRepositoryIDError) << id;
        EXPECT_EQ(hub.listingCount(id), 0);
    }
    EXPECT_THROW((void)bridge().download("owner/Model", "../main", {}, false), InvalidRepositoryIDError);
}

TEST_F(ModelFileAdaptersTest, TokenizerLoadingAndChatTemplates) {
    EXPECT_THROW((void)TransformersLoader{}.load(temp.path()), toolkit::TokenizerError);
    const toolkit::TokenizerFiles files{
        R"({"model":{"type":"BPE","vocab":{"a":0,"b":1},"merges":[]},"added_tokens":[]})", "", ""};
    const ModelTokenizerBridge tokenizer(
        std::make_shared<const toolkit::Tokenizer>(toolkit::Tokenizer::fromFiles(files)));
    EXPECT_THROW(
        (void)tokenizer.applyChatTemplate({ChatMessage::user("hi")}, std::nullopt, nlohmann::json::object()),
        MissingChatTemplateError);
    EXPECT_EQ(tokenizer.convertTokenToId("b"), 1);
    EXPECT_EQ(tokenizer.convertIdToToken(0), "a");
}

} // namespace
} // namespace kelvor
