#include "attachments/DocumentChunker.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

std::vector<DocumentChunk> chunkText(std::string_view text, std::int64_t chunkLength,
                                     double overlapFraction) {
    const std::string_view body = trimmedView(text);
    if (body.empty()) {
        return {};
    }
    const std::vector<std::size_t> bounds = graphemeBoundaries(body);
    const auto count = static_cast<std::int64_t>(bounds.size()) - 1;
    if (count <= chunkLength) {
        return {DocumentChunk{0, std::nullopt, std::string(body)}};
    }
    const std::int64_t overlap = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(static_cast<double>(chunkLength) * overlapFraction));
    const std::int64_t step = std::max<std::int64_t>(1, chunkLength - overlap);

    std::vector<DocumentChunk> chunks;
    std::int64_t start = 0;
    while (true) {
        const std::int64_t end = std::min(start + chunkLength, count);
        const auto begin = bounds[static_cast<std::size_t>(start)];
        const auto finish = bounds[static_cast<std::size_t>(end)];
        const std::string_view piece = trimmedView(body.substr(begin, finish - begin));
        if (!piece.empty()) {
            chunks.push_back(
                DocumentChunk{static_cast<std::int64_t>(chunks.size()), std::nullopt, std::string(piece)});
        }
        if (end == count) {
            break;
        }
        start = std::min(start + step, count);
        if (start >= count) {
            break;
        }
    }
    return chunks;
}

} // namespace kelvor
