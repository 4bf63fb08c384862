#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// One overlapping piece of a document's text.
struct DocumentChunk {
    std::int64_t chunkIndex = 0;
    std::optional<std::int64_t> pageNumber; // filled by the indexer
    std::string text;                       // trimmed, never empty
    friend bool operator==(const DocumentChunk&, const DocumentChunk&) = default;
};

// The indexer's chunk length (characters) and overlap fraction.
inline constexpr std::int64_t attachmentChunkLength = 2800;
inline constexpr double attachmentChunkOverlap = 0.175;

// Cuts the trimmed text into windows of chunkLength characters (grapheme
// clusters) that overlap by trunc(chunkLength * overlapFraction), at least 1;
// each window trimmed, empty ones dropped, indexes without gaps. Pure. Expects
// chunkLength > 0 and 0 <= overlapFraction < 1.
std::vector<DocumentChunk> chunkText(std::string_view text, std::int64_t chunkLength, double overlapFraction);

} // namespace kelvor
