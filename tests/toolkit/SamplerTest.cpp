#include "toolkit/Sampler.h"

#include "toolkit/ToolkitError.h"

#include <gtest/gtest.h>
#include <map>

namespace kelvor::toolkit {
namespace {

const std::vector<float> kLogits{1.0f, 3.0f, 2.5f, -1.0f, 2.9f, 0.0f};

std::map<std::int32_t, int> histogram(SamplingSettings settings, int draws) {
    Sampler sampler(settings);
    std::map<std::int32_t, int> counts;
    for (int i = 0; i < draws; ++i) {
        ++counts[sampler.sample(kLogits)];
    }
    return counts;
}

TEST(Sampler, GreedyPicksTheLargestLogit) {
    Sampler sampler({});
    EXPECT_EQ(sampler.sample(kLogits), 1);
}

TEST(Sampler, TopKKeepsOnlyTheKMostLikelyTokens) {
    SamplingSettings settings;
    settings.temperature = 5.0f;
    settings.topK = 2;
    const auto counts = histogram(settings, 400);
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_TRUE(counts.contains(1));
    EXPECT_TRUE(counts.contains(4));
    settings.topK = 1;
    EXPECT_EQ(histogram(settings, 50), (std::map<std::int32_t, int>{{1, 50}}));
}

TEST(Sampler, TopPKeepsTheSmallestNucleus) {
    SamplingSettings settings;
    settings.temperature = 1.0f;
    // Probabilities: 3.0 -> 0.34, 2.9 -> 0.31, 2.5 -> 0.21, 1.0 -> 0.05 ...
    settings.topP = 0.6f;
    const auto counts = histogram(settings, 600);
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_GT(counts.at(1), counts.at(4));
    settings.topP = 0.01f;
    EXPECT_EQ(histogram(settings, 30).size(), 1u);
}

TEST(Sampler, TemperatureSamplingFollowsTheDistribution) {
    SamplingSettings settings;
    settings.temperature = 1.0f;
    const auto counts = histogram(settings, 20000);
    // Softmax of kLogits: token 1 ~ 0.368, token 4 ~ 0.333, token 3 ~ 0.007.
    EXPECT_NEAR(counts.at(1) / 20000.0, 0.368, 0.02);
    EXPECT_NEAR(counts.at(4) / 20000.0, 0.333, 0.02);
    EXPECT_LT(counts.count(3) ? counts.at(3) : 0, 400);
}

TEST(Sampler, SameSeedSameSequence) {
    SamplingSettings settings;
    settings.temperature = 1.5f;
    settings.seed = 42;
    Sampler a(settings);
    Sampler b(settings);
    std::vector<std::int32_t> first, second;
    for (int i = 0; i < 50; ++i) {
        first.push_back(a.sample(kLogits));
        second.push_back(b.sample(kLogits));
    }
    EXPECT_EQ(first, second);
    settings.seed = 43;
    Sampler c(settings);
    std::vector<std::int32_t> third;
    for (int i = 0; i < 50; ++i) {
        third.push_back(c.sample(kLogits));
    }
    EXPECT_NE(first, third);
}

TEST(Sampler, RepetitionPenaltyLowersRecentTokens) {
    SamplingSettings settings;
    settings.repetitionPenalty = 1.5f;
    Sampler sampler(settings);
    const std::vector<std::int32_t> recent{1};
    // 3.0 / 1.5 = 2.0 falls below 2.9.
    EXPECT_EQ(sampler.sample(kLogits, recent), 4);
    // Only the last repetitionContext tokens count.
    settings.repetitionContext = 1;
    Sampler narrow(settings);
    const std::vector<std::int32_t> older{1, 2};
    EXPECT_EQ(narrow.sample(kLogits, older), 1);
}

TEST(Sampler, RefusesInvalidSettings) {
    SamplingSettings settings;
    settings.topP = 0.0f;
    EXPECT_THROW(Sampler{settings}, ToolkitError);
    settings.topP = 1.0f;
    settings.topK = -1;
    EXPECT_THROW(Sampler{settings}, ToolkitError);
    Sampler ok({});
    EXPECT_THROW(ok.sample({}), ToolkitError);
}

} // namespace
} // namespace kelvor::toolkit
