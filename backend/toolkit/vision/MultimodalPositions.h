#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace kelvor::toolkit {

// Rotary positions of a prompt that holds one image's tokens: text counts on from the previous
// position on all three axes; the image's tokens take (t, row, column) after the preceding text, and
// the text after the image resumes at the largest position + 1.
struct MultimodalPositions {
    std::vector<std::int64_t> positions; // 3 x n: time, row and column of each token, axis after axis
    // The next position minus the token count: a token decoded after n cached ones sits at n + delta.
    std::int64_t delta = 0;
};

// Positions of `tokens` where the image's tokens (a run of gridRows x gridColumns `imageToken`, row
// after row) may appear once. Throws ToolkitError when the image tokens are not one run of that size;
// a prompt without image tokens gets the plain positions 0 .. n-1 (gridRows x gridColumns is then
// not checked).
MultimodalPositions multimodalPositions(std::span<const std::int32_t> tokens, std::int32_t imageToken,
                                        std::size_t gridRows, std::size_t gridColumns);

// For each of `frequencies` rotary frequencies the axis (0 time, 1 row, 2 column) that turns it, from
// the mrope_section (and mrope_interleaved) of a text config's rope_scaling or rope_parameters; all
// time when the config has none. Throws ToolkitError for sections that do not cover the frequencies.
std::vector<std::uint8_t> multimodalRotaryAxes(const nlohmann::json& textConfig, std::size_t frequencies);

} // namespace kelvor::toolkit
