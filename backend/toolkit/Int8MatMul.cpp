#include "toolkit/Int8MatMul.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 header's _mm512_undefined_* as maybe-uninitialised at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace kelvor::toolkit {

namespace {

// Output columns (weight rows) per packed block and activation rows per micro-kernel call.
constexpr std::size_t kBlock = 32;
constexpr std::size_t kRowsPerCall = 6;

} // namespace

bool int8MatMulSupported() noexcept {
#if defined(__x86_64__)
    return isaSupported(Isa::Avx512) && __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

void prepareActivations(std::size_t rows, std::size_t cols, std::size_t groupSize,
                        QuantizedActivations& out) {
    out.rows = rows;
    out.cols = cols;
    out.groupSize = groupSize;
    out.values.resize(rows * cols);
    out.scales.resize(rows * cols / groupSize);
    out.sums.resize(rows * cols / groupSize);
}

namespace {

void quantizeRowsGeneric(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                         QuantizedActivations& out) {
    const std::size_t groups = out.cols / out.groupSize;
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        for (std::size_t g = 0; g < groups; ++g) {
            const float* source = x + r * out.cols + g * out.groupSize;
            float peak = 0.0f;
            float sum = 0.0f;
            for (std::size_t i = 0; i < out.groupSize; ++i) {
                peak = std::max(peak, std::fabs(source[i]));
                sum += source[i];
            }
            const float scale = peak / 127.0f;
            const float inverse = peak > 0.0f ? 127.0f / peak : 0.0f;
            std::int8_t* target = out.values.data() + r * out.cols + g * out.groupSize;
            for (std::size_t i = 0; i < out.groupSize; ++i) {
                target[i] = static_cast<std::int8_t>(std::nearbyint(source[i] * inverse));
            }
            out.scales[r * groups + g] = scale;
            out.sums[r * groups + g] = sum;
        }
    }
}

} // namespace

#if defined(__x86_64__)

#define KELVOR_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace {

struct PackedBlock {
    std::vector<std::uint8_t> codes; // natural order, kBlock x cols
    std::vector<std::uint8_t> quads; // [cols / 4][kBlock][4]
    std::vector<float> scales;       // [groups][kBlock]
    std::vector<float> biases;       // [groups][kBlock]
};

KELVOR_VNNI void packBlock(const QuantizedMatrix& w, std::size_t first, PackedBlock& block) {
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    const std::size_t rows = std::min(kBlock, w.rows - first);
    block.codes.resize(kBlock * cols);
    block.quads.resize(cols * kBlock);
    block.scales.resize(groups * kBlock);
    block.biases.resize(groups * kBlock);
    if (rows < kBlock) {
        // Rows past the matrix's end contribute zeros to outputs that are never stored.
        std::fill(block.codes.begin() + static_cast<std::ptrdiff_t>(rows * cols), block.codes.end(), 0);
        std::fill(block.scales.begin(), block.scales.end(), 0.0f);
        std::fill(block.biases.begin(), block.biases.end(), 0.0f);
    }
    const __m128i low = _mm_set1_epi8(0x0F);
    for (std::size_t j = 0; j < rows; ++j) {
        const std::size_t r = first + j;
        std::uint8_t* target = block.codes.data() + j * cols;
        if (w.bits == 4) {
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
                detail::unpackGroup(w, r, g, target + g * static_cast<std::size_t>(w.groupSize));
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            block.scales[g * kBlock + j] = detail::scaleAt(w, r * groups + g);
            block.biases[g * kBlock + j] = detail::biasAt(w, r * groups + g);
        }
    }
    // Interleave: for each run of four columns, the four codes of every row side by side.
    const __m512i offsets =
        _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                           _mm512_set1_epi32(static_cast<int>(cols)));
    const auto* base = block.codes.data();
    for (std::size_t q = 0; q < cols / 4; ++q) {
        for (std::size_t half = 0; half < kBlock / 16; ++half) {
            const __m512i gathered = _mm512_i32gather_epi32(offsets, base + half * 16 * cols + q * 4, 1);
            _mm512_storeu_si512(block.quads.data() + q * kBlock * 4 + half * 64, gathered);
        }
    }
}

// The intrinsic makes GCC 12 copy every accumulator around each instruction; the bare instruction
// keeps them in place.
KELVOR_VNNI inline __m512i dotBytes(__m512i sum, __m512i unsignedBytes, __m512i signedBytes) {
    asm("vpdpbusd %2, %1, %0" : "+v"(sum) : "v"(unsignedBytes), "v"(signedBytes));
    return sum;
}

template <std::size_t Rows, std::size_t GroupSize>
KELVOR_VNNI void microKernel(const PackedBlock& block, const QuantizedActivations& x, std::size_t row,
                             std::size_t validCols, float* y, std::size_t ldy) {
    const std::size_t groups = x.cols / GroupSize;
    constexpr std::size_t quadsPerGroup = GroupSize / 4;
    __m512 result[Rows][2];
    for (std::size_t m = 0; m < Rows; ++m) {
        result[m][0] = _mm512_setzero_ps();
        result[m][1] = _mm512_setzero_ps();
    }
    const std::uint8_t* quads = block.quads.data();
    for (std::size_t g = 0; g < groups; ++g) {
        __m512i sums[Rows][2];
        for (std::size_t m = 0; m < Rows; ++m) {
            sums[m][0] = _mm512_setzero_si512();
            sums[m][1] = _mm512_setzero_si512();
        }
        for (std::size_t q = g * quadsPerGroup; q < (g + 1) * quadsPerGroup; ++q) {
            const __m512i w0 = _mm512_loadu_si512(quads + q * kBlock * 4);
            const __m512i w1 = _mm512_loadu_si512(quads + q * kBlock * 4 + 64);
            for (std::size_t m = 0; m < Rows; ++m) {
                std::int32_t packed;
                std::memcpy(&packed, x.values.data() + (row + m) * x.cols + q * 4, 4);
                const __m512i xb = _mm512_set1_epi32(packed);
                sums[m][0] = dotBytes(sums[m][0], w0, xb);
                sums[m][1] = dotBytes(sums[m][1], w1, xb);
            }
        }
        const __m512 s0 = _mm512_loadu_ps(block.scales.data() + g * kBlock);
        const __m512 s1 = _mm512_loadu_ps(block.scales.data() + g * kBlock + 16);
        const __m512 b0 = _mm512_loadu_ps(block.biases.data() + g * kBlock);
        const __m512 b1 = _mm512_loadu_ps(block.biases.data() + g * kBlock + 16);
        for (std::size_t m = 0; m < Rows; ++m) {
            const __m512 xs = _mm512_set1_ps(x.scales[(row + m) * groups + g]);
            const __m512 total = _mm512_set1_ps(x.sums[(row + m) * groups + g]);
            result[m][0] =
                _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[m][0]), _mm512_mul_ps(s0, xs), result[m][0]);
            result[m][1] =
                _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[m][1]), _mm512_mul_ps(s1, xs), result[m][1]);
            result[m][0] = _mm512_fmadd_ps(b0, total, result[m][0]);
            result[m][1] = _mm512_fmadd_ps(b1, total, result[m][1]);
        }
    }
    const __mmask16 mask0 = validCols >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << validCols) - 1);
    const __mmask16 mask1 = validCols >= 32   ? __mmask16(0xFFFF)
                            : validCols <= 16 ? __mmask16(0)
                                              : __mmask16((1u << (validCols - 16)) - 1);
    for (std::size_t m = 0; m < Rows; ++m) {
        _mm512_mask_storeu_ps(y + (row + m) * ldy, mask0, result[m][0]);
        _mm512_mask_storeu_ps(y + (row + m) * ldy + 16, mask1, result[m][1]);
    }
}

template <std::size_t GroupSize>
KELVOR_VNNI void int8MatMulGroups(const QuantizedMatrix& w, const QuantizedActivations& x,
                                  std::size_t colBegin, std::size_t colEnd, float* y, std::size_t ldy) {
    // Kept per thread: a fresh block per call would fault its pages in again every time.
    thread_local PackedBlock block;
    for (std::size_t first = colBegin; first < colEnd; first += kBlock) {
        packBlock(w, first, block);
        const std::size_t valid = std::min(kBlock, colEnd - first);
        float* out = y + first;
        std::size_t row = 0;
        for (; row + kRowsPerCall <= x.rows; row += kRowsPerCall) {
            microKernel<kRowsPerCall, GroupSize>(block, x, row, valid, out, ldy);
        }
        switch (x.rows - row) {
        case 5:
            microKernel<5, GroupSize>(block, x, row, valid, out, ldy);
            break;
        case 4:
            microKernel<4, GroupSize>(block, x, row, valid, out, ldy);
            break;
        case 3:
            microKernel<3, GroupSize>(block, x, row, valid, out, ldy);
            break;
        case 2:
            microKernel<2, GroupSize>(block, x, row, valid, out, ldy);
            break;
        case 1:
            microKernel<1, GroupSize>(block, x, row, valid, out, ldy);
            break;
        default:
            break;
        }
    }
}

KELVOR_VNNI void int8MatMulImpl(const QuantizedMatrix& w, const QuantizedActivations& x, std::size_t colBegin,
                                std::size_t colEnd, float* y, std::size_t ldy) {
    switch (w.groupSize) {
    case 32:
        int8MatMulGroups<32>(w, x, colBegin, colEnd, y, ldy);
        break;
    case 64:
        int8MatMulGroups<64>(w, x, colBegin, colEnd, y, ldy);
        break;
    default:
        int8MatMulGroups<128>(w, x, colBegin, colEnd, y, ldy);
        break;
    }
}

KELVOR_VNNI void quantizeRowsAvx512(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                                    QuantizedActivations& out) {
    const std::size_t groups = out.cols / out.groupSize;
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        for (std::size_t g = 0; g < groups; ++g) {
            const float* source = x + r * out.cols + g * out.groupSize;
            __m512 peak = _mm512_setzero_ps();
            __m512 sum = _mm512_setzero_ps();
            for (std::size_t i = 0; i < out.groupSize; i += 16) {
                const __m512 v = _mm512_loadu_ps(source + i);
                peak = _mm512_max_ps(peak, _mm512_abs_ps(v));
                sum = _mm512_add_ps(sum, v);
            }
            const float top = _mm512_reduce_max_ps(peak);
            const __m512 inverse = _mm512_set1_ps(top > 0.0f ? 127.0f / top : 0.0f);
            std::int8_t* target = out.values.data() + r * out.cols + g * out.groupSize;
            for (std::size_t i = 0; i < out.groupSize; i += 16) {
                const __m512i q = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(source + i), inverse));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm512_cvtsepi32_epi8(q));
            }
            out.scales[r * groups + g] = top / 127.0f;
            out.sums[r * groups + g] = _mm512_reduce_add_ps(sum);
        }
    }
}

} // namespace

void quantizeActivationRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                            QuantizedActivations& out) {
    if (int8MatMulSupported()) {
        quantizeRowsAvx512(x, rowBegin, rowEnd, out);
    } else {
        quantizeRowsGeneric(x, rowBegin, rowEnd, out);
    }
}

void int8MatMul(const QuantizedMatrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                std::size_t colEnd, float* y, std::size_t ldy) {
    int8MatMulImpl(weights, x, colBegin, colEnd, y, ldy);
}

#else

void quantizeActivationRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                            QuantizedActivations& out) {
    quantizeRowsGeneric(x, rowBegin, rowEnd, out);
}

void int8MatMul(const QuantizedMatrix&, const QuantizedActivations&, std::size_t, std::size_t, float*,
                std::size_t) {}

#endif

} // namespace kelvor::toolkit
