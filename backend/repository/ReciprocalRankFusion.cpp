#include "repository/ReciprocalRankFusion.h"

namespace kelvor {

std::optional<HybridSearchMode> hybridSearchModeFromText(std::string_view text) noexcept {
    if (text == "hybrid") {
        return HybridSearchMode::hybrid;
    }
    if (text == "vector") {
        return HybridSearchMode::vector;
    }
    if (text == "lexical") {
        return HybridSearchMode::lexical;
    }
    return std::nullopt;
}

std::string_view hybridSearchModeText(HybridSearchMode mode) noexcept {
    switch (mode) {
    case HybridSearchMode::hybrid:
        return "hybrid";
    case HybridSearchMode::vector:
        return "vector";
    case HybridSearchMode::lexical:
        return "lexical";
    }
    return "hybrid";
}

double reciprocalRankTerm(double weight, std::int64_t rrfK, std::int64_t rank) noexcept {
    return weight / static_cast<double>(rrfK + rank);
}

FusedRanks fuseRanks(std::optional<std::int64_t> vecRank, std::optional<std::int64_t> ftsRank,
                     const RankFusionParameters& parameters) noexcept {
    double score = 0.0;
    if (vecRank) {
        score += reciprocalRankTerm(parameters.vectorWeight, parameters.rrfK, *vecRank);
    }
    if (ftsRank) {
        score += reciprocalRankTerm(parameters.lexicalWeight, parameters.rrfK, *ftsRank);
    }
    return {score, vecRank, ftsRank};
}

} // namespace kelvor
