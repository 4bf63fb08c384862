#include "toolkit/Sampler.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <random>
#include <set>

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

// The tokens a full sort of the vocabulary would keep: the top k, then the smallest nucleus.
std::set<std::int32_t> referenceKept(const std::vector<float>& logits, const SamplingSettings& settings) {
    std::vector<std::int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)];
    });
    if (settings.topK > 0) {
        order.resize(std::min(order.size(), static_cast<std::size_t>(settings.topK)));
    }
    std::vector<double> weights;
    for (const auto token : order) {
        weights.push_back(
            std::exp((logits[static_cast<std::size_t>(token)] - logits[static_cast<std::size_t>(order[0])]) /
                     settings.temperature));
    }
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    double cumulative = 0.0;
    std::set<std::int32_t> kept;
    for (std::size_t i = 0; i < order.size() && cumulative / total < settings.topP; ++i) {
        cumulative += weights[i];
        kept.insert(order[i]);
    }
    return kept;
}

TEST(Sampler, LargeVocabulariesKeepWhatAFullSortWouldKeep) {
    // A flat head: at temperature 1.5 the nucleus needs more than a hundred candidates.
    std::vector<float> logits(20000);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (auto& value : logits) {
        value = noise(random);
    }
    struct Case {
        float temperature;
        float topP;
        int topK;
    };
    // The bare nuclei end inside a bucket of the weights: from a few tokens to most of the vocabulary.
    for (const Case c :
         {Case{0.3f, 0.02f, 0}, Case{1.5f, 0.03f, 0}, Case{1.5f, 0.95f, 0}, Case{0.05f, 0.5f, 0},
          Case{0.3f, 0.9f, 40}, Case{0.3f, 1.0f, 5}, Case{0.3f, 0.5f, 300}}) {
        SamplingSettings settings;
        settings.temperature = c.temperature;
        settings.topP = c.topP;
        settings.topK = c.topK;
        const auto kept = referenceKept(logits, settings);
        Sampler sampler(settings);
        std::set<std::int32_t> drawn;
        for (int i = 0; i < 300; ++i) {
            const auto token = sampler.sample(logits);
            ASSERT_TRUE(kept.contains(token)) << c.topP << " " << c.topK << " drew " << token;
            drawn.insert(token);
        }
        if (kept.size() <= 40) {
            EXPECT_EQ(drawn, kept) << c.topP << " " << c.topK;
        } else {
            EXPECT_GT(drawn.size(), std::min<std::size_t>(kept.size(), 300) / 2) << c.topP << " " << c.topK;
        }
    }
}

TEST(Sampler, ANucleusOfEqualLogitsKeepsTheLowestIds) {
    // Every weight falls in one bucket, so the nucleus ends by the ties' order.
    const std::vector<float> logits(1000, 2.0f);
    SamplingSettings settings;
    settings.temperature = 0.7f;
    settings.topP = 0.5f;
    Sampler sampler(settings);
    std::int32_t highest = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto token = sampler.sample(logits);
        ASSERT_LT(token, 500);
        highest = std::max(highest, token);
    }
    EXPECT_GE(highest, 480);
}

TEST(Sampler, RepetitionPenaltyAppliesWhenSamplingTheWholeVocabulary) {
    // Token 0 dominates unless it was seen recently.
    std::vector<float> logits(1000, 0.0f);
    logits[0] = 9.0f;
    SamplingSettings settings;
    settings.temperature = 1.0f;
    settings.repetitionPenalty = 3.0f;
    Sampler sampler(settings);
    const std::vector<std::int32_t> recent{5, 0};
    int hits = 0;
    int penalisedHits = 0;
    for (int i = 0; i < 2000; ++i) {
        hits += sampler.sample(logits) == 0 ? 1 : 0;
        penalisedHits += sampler.sample(logits, recent) == 0 ? 1 : 0;
    }
    // exp(9) / (exp(9) + 999) ~ 0.89; exp(3) / (exp(3) + 998) ~ 0.02.
    EXPECT_NEAR(hits / 2000.0, 0.89, 0.03);
    EXPECT_NEAR(penalisedHits / 2000.0, 0.02, 0.015);
}

TEST(Sampler, WholeVocabularyDrawsLandOnBlockEdgesAndTheTail) {
    // The likely tokens sit at the ends of the blocks the running total skips and past the last
    // whole block; all others have no weight.
    const std::vector<std::vector<std::int32_t>> cases{{255, 256}, {0, 4999}, {4999}, {511, 4864, 4990}};
    for (const auto& likely : cases) {
        std::vector<float> logits(5000, -1e9f);
        for (const auto token : likely) {
            logits[static_cast<std::size_t>(token)] = 4.0f;
        }
        SamplingSettings settings;
        settings.temperature = 1.0f;
        Sampler sampler(settings);
        std::map<std::int32_t, int> counts;
        constexpr int kDraws = 3000;
        for (int i = 0; i < kDraws; ++i) {
            ++counts[sampler.sample(logits)];
        }
        ASSERT_EQ(counts.size(), likely.size()) << likely.front();
        for (const auto token : likely) {
            EXPECT_NEAR(counts[token] / static_cast<double>(kDraws), 1.0 / static_cast<double>(likely.size()),
                        0.05)
                << token;
        }
    }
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
