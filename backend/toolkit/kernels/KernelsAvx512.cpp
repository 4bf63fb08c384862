#include "toolkit/kernels/Kernels.h"

#include <algorithm>

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 header's _mm512_undefined_* as maybe-uninitialised at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "toolkit/kernels/Avx512Loads.h"

#include <immintrin.h>

#define KELVOR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))

namespace kelvor::toolkit::detail {

namespace {

KELVOR_AVX512 inline float groupScale(const QuantizedMatrix& m, std::size_t index) {
    if (m.scaleType == DType::BF16) {
        std::uint16_t bits;
        __builtin_memcpy(&bits, m.scales + index * 2, 2);
        return bf16ToFloat(bits);
    }
    if (m.scaleType == DType::F16) {
        std::uint16_t bits;
        __builtin_memcpy(&bits, m.scales + index * 2, 2);
        return _cvtsh_ss(bits);
    }
    return scaleAt(m, index);
}

KELVOR_AVX512 inline float groupBias(const QuantizedMatrix& m, std::size_t index) {
    if (m.scaleType == DType::BF16) {
        std::uint16_t bits;
        __builtin_memcpy(&bits, m.biases + index * 2, 2);
        return bf16ToFloat(bits);
    }
    if (m.scaleType == DType::F16) {
        std::uint16_t bits;
        __builtin_memcpy(&bits, m.biases + index * 2, 2);
        return _cvtsh_ss(bits);
    }
    return biasAt(m, index);
}

// Dot product of `count` byte codes (natural order) with x.
KELVOR_AVX512 inline __m512 dotBytes(const std::uint8_t* codes, const float* x, std::size_t count) {
    __m512 d0 = _mm512_setzero_ps();
    __m512 d1 = _mm512_setzero_ps();
    for (std::size_t i = 0; i < count; i += 32) {
        const __m512i a = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i)));
        const __m512i b =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i + 16)));
        d0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(a), _mm512_loadu_ps(x + i), d0);
        d1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(b), _mm512_loadu_ps(x + i + 16), d1);
    }
    return _mm512_add_ps(d0, d1);
}

KELVOR_AVX512 void rows4bit(const QuantizedMatrix& m, const PreparedVector& x, float* y, std::size_t rowBegin,
                            std::size_t rowEnd) {
    const std::size_t groups = m.groupsPerRow();
    const std::size_t groupBytes = static_cast<std::size_t>(m.groupSize) / 2;
    const __m512i low = _mm512_set1_epi32(0x0F);
    const float* xv = x.values.data();
    alignas(64) float scales[16];
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const std::byte* row = m.codes + r * m.rowBytes;
        __m512 acc = _mm512_setzero_ps();
        __m512 biasAcc = _mm512_setzero_ps();
        // Scales and biases go sixteen groups at a time through vector registers.
        for (std::size_t first = 0; first < groups; first += 16) {
            const std::size_t count = std::min<std::size_t>(16, groups - first);
            const std::size_t index = r * groups + first;
            _mm512_store_ps(scales, loadGroupValues(m.scales, m.scaleType, index, count));
            const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
            biasAcc = _mm512_fmadd_ps(loadGroupValues(m.biases, m.scaleType, index, count),
                                      _mm512_maskz_loadu_ps(mask, x.groupSums.data() + first), biasAcc);
            for (std::size_t g = first; g < first + count; ++g) {
                __m512 d0 = _mm512_setzero_ps();
                __m512 d1 = _mm512_setzero_ps();
                const std::byte* codes = row + g * groupBytes;
                const float* xs = xv + g * groupBytes * 2;
                for (std::size_t c = 0; c < groupBytes; c += 16) {
                    const __m512i w =
                        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + c)));
                    d0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_and_si512(w, low)),
                                         _mm512_loadu_ps(xs + 2 * c), d0);
                    d1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(w, 4)),
                                         _mm512_loadu_ps(xs + 2 * c + 16), d1);
                }
                acc = _mm512_fmadd_ps(_mm512_add_ps(d0, d1), _mm512_set1_ps(scales[g - first]), acc);
            }
        }
        y[r - rowBegin] = _mm512_reduce_add_ps(_mm512_add_ps(acc, biasAcc));
    }
}

KELVOR_AVX512 void rowsBytes(const QuantizedMatrix& m, const PreparedVector& x, float* y,
                             std::size_t rowBegin, std::size_t rowEnd) {
    const std::size_t groups = m.groupsPerRow();
    const auto groupSize = static_cast<std::size_t>(m.groupSize);
    alignas(64) std::uint8_t codes[128];
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        __m512 acc = _mm512_setzero_ps();
        float biasTotal = 0.0f;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::uint8_t* source;
            if (m.bits == 8) {
                source = reinterpret_cast<const std::uint8_t*>(m.codes + r * m.rowBytes + g * groupSize);
            } else {
                unpackGroup(m, r, g, codes);
                source = codes;
            }
            const std::size_t index = r * groups + g;
            acc = _mm512_fmadd_ps(dotBytes(source, x.values.data() + g * groupSize, groupSize),
                                  _mm512_set1_ps(groupScale(m, index)), acc);
            biasTotal += groupBias(m, index) * x.groupSums[g];
        }
        y[r - rowBegin] = _mm512_reduce_add_ps(acc) + biasTotal;
    }
}

} // namespace

KELVOR_AVX512 void matVecAvx512(const QuantizedMatrix& matrix, const PreparedVector& x, float* y,
                                std::size_t rowBegin, std::size_t rowEnd) {
    if (matrix.bits == 4) {
        rows4bit(matrix, x, y, rowBegin, rowEnd);
    } else {
        rowsBytes(matrix, x, y, rowBegin, rowEnd);
    }
}

KELVOR_AVX512 void dequantizeAvx512(const QuantizedMatrix& m, std::size_t rowBegin, std::size_t rowEnd,
                                    float* out) {
    const std::size_t groups = m.groupsPerRow();
    const auto groupSize = static_cast<std::size_t>(m.groupSize);
    alignas(64) std::uint8_t codes[128];
    const __m128i low = _mm_set1_epi8(0x0F);
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t index = r * groups + g;
            const __m512 scale = _mm512_set1_ps(groupScale(m, index));
            const __m512 bias = _mm512_set1_ps(groupBias(m, index));
            float* dst = out + (r - rowBegin) * m.cols + g * groupSize;
            if (m.bits == 4) {
                const std::byte* source = m.codes + r * m.rowBytes + g * groupSize / 2;
                for (std::size_t c = 0; c < groupSize / 2; c += 16) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + c));
                    const __m128i lo = _mm_and_si128(b, low);
                    const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low);
                    const __m128i first = _mm_unpacklo_epi8(lo, hi);
                    const __m128i second = _mm_unpackhi_epi8(lo, hi);
                    _mm512_storeu_ps(
                        dst + 2 * c,
                        _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(first)), scale, bias));
                    _mm512_storeu_ps(
                        dst + 2 * c + 16,
                        _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(second)), scale, bias));
                }
                continue;
            }
            const std::uint8_t* source;
            if (m.bits == 8) {
                source = reinterpret_cast<const std::uint8_t*>(m.codes + r * m.rowBytes + g * groupSize);
            } else {
                unpackGroup(m, r, g, codes);
                source = codes;
            }
            for (std::size_t i = 0; i < groupSize; i += 16) {
                const __m512i w =
                    _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
                _mm512_storeu_ps(dst + i, _mm512_fmadd_ps(_mm512_cvtepi32_ps(w), scale, bias));
            }
        }
    }
}

KELVOR_AVX512 float expShiftedAvx512(const float* x, float* out, std::size_t n, float shift,
                                     float scale) noexcept {
    // exp(a) = 2^k * exp(r) with k = round(a / ln 2) and |r| <= ln 2 / 2; exp(r) by its Taylor
    // polynomial to degree 6 (error below 2e-7 relative).
    const __m512 shiftV = _mm512_set1_ps(shift);
    const __m512 scaleV = _mm512_set1_ps(scale);
    const __m512 log2e = _mm512_set1_ps(1.44269504f);
    const __m512 ln2High = _mm512_set1_ps(0.693359375f);
    const __m512 ln2Low = _mm512_set1_ps(-2.12194440e-4f);
    const __m512 floor = _mm512_set1_ps(-87.0f);
    const float coefficients[] = {1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f};
    __m512 total = _mm512_setzero_ps();
    for (std::size_t i = 0; i < n; i += 16) {
        const std::size_t count = std::min<std::size_t>(16, n - i);
        const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
        __m512 a = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + i), shiftV), scaleV);
        a = _mm512_max_ps(a, floor);
        const __m512 k =
            _mm512_roundscale_ps(_mm512_mul_ps(a, log2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m512 r = _mm512_fnmadd_ps(k, ln2High, a);
        r = _mm512_fnmadd_ps(k, ln2Low, r);
        __m512 p = _mm512_set1_ps(coefficients[0]);
        for (std::size_t c = 1; c < 7; ++c) {
            p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(coefficients[c]));
        }
        const __m512 value = _mm512_maskz_mov_ps(mask, _mm512_scalef_ps(p, k));
        _mm512_mask_storeu_ps(out + i, mask, value);
        total = _mm512_add_ps(total, value);
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, total);
    float sum = 0.0f;
    for (const float lane : lanes) {
        sum += lane;
    }
    return sum;
}

} // namespace kelvor::toolkit::detail

#else

namespace kelvor::toolkit::detail {
void matVecAvx512(const QuantizedMatrix&, const PreparedVector&, float*, std::size_t, std::size_t) {}
void dequantizeAvx512(const QuantizedMatrix&, std::size_t, std::size_t, float*) {}
float expShiftedAvx512(const float*, float*, std::size_t, float, float) noexcept {
    return 0.0f;
}
} // namespace kelvor::toolkit::detail

#endif
