#include "toolkit/Quantization.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kelvor::toolkit {

void validateQuantSpec(const QuantSpec& spec) {
    const bool bitsOk = spec.bits == 2 || spec.bits == 3 || spec.bits == 4 || spec.bits == 5 ||
                        spec.bits == 6 || spec.bits == 8;
    if (!bitsOk) {
        throw ToolkitError("unsupported quantisation bits " + std::to_string(spec.bits));
    }
    if (spec.groupSize != 32 && spec.groupSize != 64 && spec.groupSize != 128) {
        throw ToolkitError("unsupported quantisation group size " + std::to_string(spec.groupSize));
    }
}

std::size_t packedWordsPerRow(std::size_t cols, int bits) {
    return (cols * static_cast<std::size_t>(bits) + 31) / 32;
}

std::vector<std::uint32_t> packCodes(std::span<const std::uint8_t> codes, std::size_t rows, std::size_t cols,
                                     int bits) {
    const auto wordsPerRow = packedWordsPerRow(cols, bits);
    std::vector<std::uint32_t> words(rows * wordsPerRow, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        auto* row = words.data() + r * wordsPerRow;
        for (std::size_t i = 0; i < cols; ++i) {
            const std::uint64_t code = codes[r * cols + i];
            const std::size_t bit = i * static_cast<std::size_t>(bits);
            const std::size_t word = bit / 32;
            const std::size_t shift = bit % 32;
            row[word] |= static_cast<std::uint32_t>(code << shift);
            if (shift + static_cast<std::size_t>(bits) > 32) {
                row[word + 1] |= static_cast<std::uint32_t>(code >> (32 - shift));
            }
        }
    }
    return words;
}

std::uint32_t unpackCode(const std::byte* row, std::size_t index, int bits) noexcept {
    const std::size_t bit = index * static_cast<std::size_t>(bits);
    const std::size_t byte = bit / 8;
    // Codes span at most two bytes for widths up to 8; read three to stay simple.
    std::uint32_t window = 0;
    const std::size_t needed = (bit % 8 + static_cast<std::size_t>(bits) + 7) / 8;
    std::memcpy(&window, row + byte, needed);
    return (window >> (bit % 8)) & ((1u << bits) - 1u);
}

QuantizedData quantizeAffine(std::span<const float> weights, std::size_t rows, std::size_t cols,
                             const QuantSpec& spec) {
    validateQuantSpec(spec);
    const auto group = static_cast<std::size_t>(spec.groupSize);
    if (cols % group != 0 || weights.size() != rows * cols) {
        throw ToolkitError("cannot quantise a matrix whose row length is not a multiple of the group size");
    }
    const float levels = static_cast<float>((1 << spec.bits) - 1);
    QuantizedData data;
    std::vector<std::uint8_t> codes(rows * cols);
    data.scales.resize(rows * cols / group);
    data.biases.resize(rows * cols / group);
    for (std::size_t g = 0; g < rows * cols / group; ++g) {
        const auto values = weights.subspan(g * group, group);
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        const float scale = std::max((*hi - *lo) / levels, 1e-7f);
        data.scales[g] = scale;
        data.biases[g] = *lo;
        for (std::size_t i = 0; i < group; ++i) {
            const float q = std::round((values[i] - *lo) / scale);
            codes[g * group + i] = static_cast<std::uint8_t>(std::clamp(q, 0.0f, levels));
        }
    }
    data.words = packCodes(codes, rows, cols, spec.bits);
    return data;
}

std::vector<float> dequantizeAffine(const QuantizedData& data, std::size_t rows, std::size_t cols,
                                    const QuantSpec& spec) {
    const auto wordsPerRow = packedWordsPerRow(cols, spec.bits);
    const auto group = static_cast<std::size_t>(spec.groupSize);
    std::vector<float> out(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto* row = reinterpret_cast<const std::byte*>(data.words.data() + r * wordsPerRow);
        for (std::size_t i = 0; i < cols; ++i) {
            const std::size_t g = (r * cols + i) / group;
            out[r * cols + i] =
                data.scales[g] * static_cast<float>(unpackCode(row, i, spec.bits)) + data.biases[g];
        }
    }
    return out;
}

} // namespace kelvor::toolkit
