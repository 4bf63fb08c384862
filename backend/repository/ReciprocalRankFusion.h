#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvor {

// Which legs of a memory search run.
enum class HybridSearchMode { hybrid, vector, lexical };

// "hybrid", "vector" or "lexical"; any other text (letter case counts) gives none.
std::optional<HybridSearchMode> hybridSearchModeFromText(std::string_view text) noexcept;
std::string_view hybridSearchModeText(HybridSearchMode mode) noexcept;

[[nodiscard]] constexpr bool runsVectorLeg(HybridSearchMode mode) noexcept {
    return mode != HybridSearchMode::lexical;
}
[[nodiscard]] constexpr bool runsLexicalLeg(HybridSearchMode mode) noexcept {
    return mode != HybridSearchMode::vector;
}

// The fusion constant and the weight of each leg's term.
struct RankFusionParameters {
    std::int64_t rrfK = 60;
    double vectorWeight = 1.0;
    double lexicalWeight = 1.0;
};

// Candidates each leg fetches for a wanted number of hits: four times the limit,
// and four for a limit of zero or less. Saturates instead of overflowing.
[[nodiscard]] constexpr std::int64_t candidateLimit(std::int64_t limit) noexcept {
    constexpr std::int64_t factor = 4;
    const std::int64_t wanted = std::max<std::int64_t>(limit, 1);
    if (wanted > std::numeric_limits<std::int64_t>::max() / factor) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return wanted * factor;
}

// One leg's contribution: weight / (k + rank), the sum taken in integers first.
[[nodiscard]] double reciprocalRankTerm(double weight, std::int64_t rrfK, std::int64_t rank) noexcept;

// The ranks of one leg: record id to its 1-based position in the leg's result.
// An id the leg returned twice keeps its first (best) position.
template <typename Id> class RankMap {
public:
    RankMap() = default;
    explicit RankMap(const std::vector<Id>& rankedIds) {
        for (const Id& id : rankedIds) {
            append(id);
        }
    }

    // The leg's next row carries this id.
    void append(const Id& id) {
        ++positions_;
        if (ranks_.try_emplace(id, positions_).second) {
            order_.push_back(id);
        }
    }
    // The leg's next row carries no usable id; it still takes its position.
    void skip() noexcept { ++positions_; }

    [[nodiscard]] std::optional<std::int64_t> rank(const Id& id) const {
        const auto found = ranks_.find(id);
        if (found == ranks_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    [[nodiscard]] bool contains(const Id& id) const { return ranks_.contains(id); }
    // Distinct ids, best first.
    [[nodiscard]] const std::vector<Id>& ids() const noexcept { return order_; }
    [[nodiscard]] bool empty() const noexcept { return order_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return order_.size(); }

private:
    std::unordered_map<Id, std::int64_t> ranks_;
    std::vector<Id> order_;
    std::int64_t positions_ = 0;
};

// A record's fused score and the ranks it came from (absent where a leg missed it).
struct FusedRanks {
    double score = 0.0;
    std::optional<std::int64_t> vecRank;
    std::optional<std::int64_t> ftsRank;

    friend bool operator==(const FusedRanks&, const FusedRanks&) = default;
};

[[nodiscard]] FusedRanks fuseRanks(std::optional<std::int64_t> vecRank, std::optional<std::int64_t> ftsRank,
                                   const RankFusionParameters& parameters) noexcept;

template <typename Id>
[[nodiscard]] FusedRanks fuseRanks(const Id& id, const RankMap<Id>& vector, const RankMap<Id>& lexical,
                                   const RankFusionParameters& parameters) {
    return fuseRanks(vector.rank(id), lexical.rank(id), parameters);
}

// The union of both legs' ids: the vector leg's in its order, then the lexical-only ones.
template <typename Id>
[[nodiscard]] std::vector<Id> candidateIds(const RankMap<Id>& vector, const RankMap<Id>& lexical) {
    std::vector<Id> ids = vector.ids();
    for (const Id& id : lexical.ids()) {
        if (!vector.contains(id)) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Best score first; equal scores keep their order. Then the first `limit` (none for a
// limit of zero or less).
template <typename Hit> void orderAndCut(std::vector<Hit>& hits, std::int64_t limit) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& left, const Hit& right) { return left.score > right.score; });
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (hits.size() > wanted) {
        hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(wanted), hits.end());
    }
}

template <typename Id> struct FusedId {
    Id id;
    double score = 0.0;
    std::optional<std::int64_t> vecRank;
    std::optional<std::int64_t> ftsRank;

    friend bool operator==(const FusedId&, const FusedId&) = default;
};

// Fuses the legs over the records in `rowOrder` (ids outside both legs are dropped),
// ordered and cut as the searches return them.
template <typename Id>
[[nodiscard]] std::vector<FusedId<Id>>
fuseRankMaps(const std::vector<Id>& rowOrder, const RankMap<Id>& vector, const RankMap<Id>& lexical,
             const RankFusionParameters& parameters, std::int64_t limit) {
    std::vector<FusedId<Id>> fused;
    fused.reserve(rowOrder.size());
    for (const Id& id : rowOrder) {
        FusedRanks ranks = fuseRanks(id, vector, lexical, parameters);
        if (!ranks.vecRank && !ranks.ftsRank) {
            continue;
        }
        fused.push_back({id, ranks.score, ranks.vecRank, ranks.ftsRank});
    }
    orderAndCut(fused, limit);
    return fused;
}

// Fuses the legs in candidate order (vector leg first, then lexical-only ids).
template <typename Id>
[[nodiscard]] std::vector<FusedId<Id>> fuseRankMaps(const RankMap<Id>& vector, const RankMap<Id>& lexical,
                                                    const RankFusionParameters& parameters,
                                                    std::int64_t limit) {
    return fuseRankMaps(candidateIds(vector, lexical), vector, lexical, parameters, limit);
}

} // namespace kelvor
