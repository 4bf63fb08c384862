#pragma once

#include "toolkit/DType.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvor::toolkit {

// MLX affine quantisation: along each row, every groupSize values share a scale and a bias
// (w = scale * q + bias); the codes of a row are one little-endian bit stream in 32-bit words.
struct QuantSpec {
    int bits = 4;
    int groupSize = 64;

    friend bool operator==(const QuantSpec&, const QuantSpec&) = default;
};

// Throws ToolkitError unless bits is 2, 3, 4, 5, 6 or 8 and the group size 32, 64 or 128.
void validateQuantSpec(const QuantSpec& spec);

// Number of 32-bit words that hold one row of `cols` codes.
[[nodiscard]] std::size_t packedWordsPerRow(std::size_t cols, int bits);

// Packs codes (row-major, each below 2^bits) into the stored word layout.
[[nodiscard]] std::vector<std::uint32_t> packCodes(std::span<const std::uint8_t> codes, std::size_t rows,
                                                   std::size_t cols, int bits);

// Code `index` of a row whose packed words start at `row` (may be unaligned).
[[nodiscard]] std::uint32_t unpackCode(const std::byte* row, std::size_t index, int bits) noexcept;

struct QuantizedData {
    std::vector<std::uint32_t> words;
    std::vector<float> scales;
    std::vector<float> biases;
};

// Quantises a row-major rows x cols matrix the way MLX does (min/max per group).
[[nodiscard]] QuantizedData quantizeAffine(std::span<const float> weights, std::size_t rows, std::size_t cols,
                                           const QuantSpec& spec);

// Reference dequantisation of a whole matrix (scales and biases given as floats).
[[nodiscard]] std::vector<float> dequantizeAffine(const QuantizedData& data, std::size_t rows,
                                                  std::size_t cols, const QuantSpec& spec);

} // namespace kelvor::toolkit
