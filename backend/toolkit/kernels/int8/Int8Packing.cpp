#include "toolkit/kernels/int8/Int8Packing.h"

#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace kelvor::toolkit::detail {

namespace {

// Row r of an MLX-layout matrix as natural-order codes with fp32 scales and biases.
void unpackRow(const QuantizedMatrix& w, std::size_t r, std::uint8_t* target, float* scales, float* biases) {
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    if (w.bits == 4) {
        // SSE2, which every x86-64 processor has.
        const __m128i low = _mm_set1_epi8(0x0F);
        const std::byte* source = w.codes + r * w.rowBytes;
        for (std::size_t c = 0; c < cols / 2; c += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + c));
            const __m128i lo = _mm_and_si128(b, low);
            const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 2 * c), _mm_unpacklo_epi8(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 2 * c + 16), _mm_unpackhi_epi8(lo, hi));
        }
    } else if (w.bits == 8) {
        std::memcpy(target, w.codes + r * w.rowBytes, cols);
    } else {
        for (std::size_t g = 0; g < groups; ++g) {
            unpackGroup(w, r, g, target + g * static_cast<std::size_t>(w.groupSize));
        }
    }
    for (std::size_t g = 0; g < groups; ++g) {
        scales[g] = scaleAt(w, r * groups + g);
        biases[g] = biasAt(w, r * groups + g);
    }
}

void unpackRow(const TiledQ4Matrix& w, std::size_t r, std::uint8_t* target, float* scales, float* biases) {
    w.unpackRow(r, target, scales, biases);
}

template <typename Matrix>
void packRows(const Matrix& w, std::size_t rowCount, std::size_t cols, std::size_t groups, std::size_t first,
              PackedBlock& block) {
    const std::size_t rows = std::min(kPackedRows, rowCount - first);
    block.codes.resize(kPackedRows * cols);
    block.quads.resize(cols * kPackedRows);
    block.scales.resize(groups * kPackedRows);
    block.biases.resize(groups * kPackedRows);
    thread_local std::vector<float> rowScales;
    thread_local std::vector<float> rowBiases;
    rowScales.resize(groups);
    rowBiases.resize(groups);
    if (rows < kPackedRows) {
        std::fill(block.codes.begin() + static_cast<std::ptrdiff_t>(rows * cols), block.codes.end(), 0);
        std::fill(block.scales.begin(), block.scales.end(), 0.0f);
        std::fill(block.biases.begin(), block.biases.end(), 0.0f);
    }
    for (std::size_t j = 0; j < rows; ++j) {
        unpackRow(w, first + j, block.codes.data() + j * cols, rowScales.data(), rowBiases.data());
        for (std::size_t g = 0; g < groups; ++g) {
            block.scales[g * kPackedRows + j] = rowScales[g];
            block.biases[g * kPackedRows + j] = rowBiases[g];
        }
    }
    // Interleave: for each run of four columns, the four codes of every row side by side.
    for (std::size_t q = 0; q < cols / 4; ++q) {
        std::uint8_t* target = block.quads.data() + q * kPackedRows * 4;
        for (std::size_t j = 0; j < kPackedRows; ++j) {
            std::memcpy(target + j * 4, block.codes.data() + j * cols + q * 4, 4);
        }
    }
}

} // namespace

void packBlock(const QuantizedMatrix& w, std::size_t first, PackedBlock& block) {
    packRows(w, w.rows, w.cols, w.groupsPerRow(), first, block);
}

void packBlock(const TiledQ4Matrix& w, std::size_t first, PackedBlock& block) {
    packRows(w, w.rows(), w.cols(), w.groupsPerRow(), first, block);
}

} // namespace kelvor::toolkit::detail
