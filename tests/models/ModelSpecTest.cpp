#include "models/ModelSpec.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

std::string keyOfRow(std::size_t row) {
    return supportedModels().at(row - 1).first;
}

const ModelSpec& specOfRow(std::size_t row) {
    return supportedModels().at(row - 1).second;
}

TEST(ModelSpecTest, TableHoldsTenRowsInOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"qwen3.5-4b", "light"},
        {"qwen3.5-9b", "heavy"},
        {"qwen3.5-27b", "heavy"},
        {"qwen3.5-35b-a3b", "heavy"},
        {"qwen3.6-27b", "heavy"},
        {"qwen3.6-35b-a3b", "heavy"},
        {"qwen3-vl-4b", "vision"},
        {"qwen3-embedding-4b", "embedding"},
        {"whisper-large-v3-turbo-4bit", "speech"},
        {"whisper-large-v3-turbo", "speech"}};
    ASSERT_EQ(supportedModels().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(supportedModels()[i].first, expected[i].first);
        EXPECT_EQ(supportedModels()[i].second.role, expected[i].second);
    }
    EXPECT_EQ(specOfRow(5).format, "qwen3.5");
    EXPECT_EQ(specOfRow(9).format, "whisper");
    EXPECT_TRUE(specOfRow(4).isMultimodal);
    EXPECT_FALSE(specOfRow(2).isMultimodal);
    EXPECT_EQ(specOfRow(7).ollamaTag, "");
    EXPECT_EQ(specOfRow(8).description,
              "Qwen 3 Embedding 4B (4-bit DWQ) — 2560-dim vectors for semantic search");
}

TEST(ModelSpecTest, FindByKeyThenLocalName) {
    struct Case {
        std::string id;
        std::optional<std::size_t> row;
    };
    const std::vector<Case> cases = {
        {"qwen3.5-4b", 1},
        {"Qwen3.5-4B-4bit", 1},
        {"mlx-community/Qwen3.5-4B-4bit", std::nullopt},
        {"", std::nullopt},
        {"qwen3.5-9b", 2},
        {"Qwen3.5-9B-4bit", 2},
        {"QWEN3.5-9B", std::nullopt},
        {"whisper-large-v3-turbo-4bit", 9},
        {"whisper-large-v3-turbo", 10},
        {"Qwen3-Embedding-4B-4bit-DWQ", 8},
    };
    for (const Case& c : cases) {
        const auto found = ModelSpec::find(c.id);
        if (c.row) {
            ASSERT_TRUE(found) << c.id;
            EXPECT_EQ(*found, specOfRow(*c.row)) << c.id;
        } else {
            EXPECT_FALSE(found) << c.id;
        }
    }
}

TEST(ModelSpecTest, DefaultForRoleIsTheFirstRowOfTheRole) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"light", 1}, {"heavy", 2}, {"vision", 7}, {"embedding", 8}, {"speech", 9}};
    for (const auto& [role, row] : cases) {
        EXPECT_EQ(ModelSpec::defaultForRole(role), specOfRow(row)) << role;
    }
    for (const std::string role : {"Heavy", "", "chat"}) {
        try {
            (void)ModelSpec::defaultForRole(role);
            ADD_FAILURE() << role;
        } catch (const ModelRoleNotFound& error) {
            EXPECT_EQ(error.role(), role);
            EXPECT_EQ(std::string(error.what()), "No model with role '" + role + "' in registry");
        }
    }
}

TEST(ModelSpecTest, ForHubID) {
    EXPECT_EQ(ModelSpec::forHubID("kelvorai-app/whisper-large-v3-turbo-4bit"), specOfRow(9));
    EXPECT_EQ(ModelSpec::forHubID("mlx-community/whisper-large-v3-turbo"), specOfRow(10));
    EXPECT_EQ(ModelSpec::forHubID("kelvorai-app/Qwen3.5-9B-4bit"), specOfRow(2));
    EXPECT_FALSE(ModelSpec::forHubID("someone/else"));
    EXPECT_FALSE(ModelSpec::forHubID("qwen3.5-9b"));
    EXPECT_EQ(keyOfRow(9), specOfRow(9).localName);
    EXPECT_EQ(keyOfRow(10), specOfRow(10).localName);
}

TEST(ModelSpecTest, EqualityAndHashCoverEveryField) {
    ModelSpec a = specOfRow(2);
    ModelSpec b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ModelSpec>{}(a), std::hash<ModelSpec>{}(b));
    b.isMultimodal = !a.isMultimodal;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ModelSpec>{}(a), std::hash<ModelSpec>{}(b));
    b = a;
    b.description += " ";
    EXPECT_NE(a, b);
}

} // namespace
} // namespace kelvor
