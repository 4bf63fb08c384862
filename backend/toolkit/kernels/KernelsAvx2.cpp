#include "toolkit/kernels/Kernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include "toolkit/kernels/Avx2Math.h"

#include <immintrin.h>

#define KELVOR_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace kelvor::toolkit::detail {

namespace {

KELVOR_AVX2 inline float halfAt(const std::byte* data, DType type, std::size_t index) {
    std::uint16_t bits;
    if (type == DType::BF16) {
        __builtin_memcpy(&bits, data + index * 2, 2);
        return bf16ToFloat(bits);
    }
    if (type == DType::F16) {
        __builtin_memcpy(&bits, data + index * 2, 2);
        return _cvtsh_ss(bits);
    }
    return loadAsFloat(data, type, index);
}

KELVOR_AVX2 inline float horizontalSum(__m256 v) {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

KELVOR_AVX2 inline __m256i loadBytes8(const void* source) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(source)));
}

KELVOR_AVX2 inline __m256 dotBytes(const std::uint8_t* codes, const float* x, std::size_t count) {
    __m256 d0 = _mm256_setzero_ps();
    __m256 d1 = _mm256_setzero_ps();
    for (std::size_t i = 0; i < count; i += 16) {
        d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(loadBytes8(codes + i)), _mm256_loadu_ps(x + i), d0);
        d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(loadBytes8(codes + i + 8)), _mm256_loadu_ps(x + i + 8), d1);
    }
    return _mm256_add_ps(d0, d1);
}

KELVOR_AVX2 void rows4bit(const QuantizedMatrix& m, const PreparedVector& x, float* y, std::size_t rowBegin,
                          std::size_t rowEnd) {
    const std::size_t groups = m.groupsPerRow();
    const std::size_t groupBytes = static_cast<std::size_t>(m.groupSize) / 2;
    const __m256i low = _mm256_set1_epi32(0x0F);
    const float* xv = x.values.data();
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const std::byte* row = m.codes + r * m.rowBytes;
        __m256 acc = _mm256_setzero_ps();
        float biasTotal = 0.0f;
        for (std::size_t g = 0; g < groups; ++g) {
            __m256 d0 = _mm256_setzero_ps();
            __m256 d1 = _mm256_setzero_ps();
            const std::byte* codes = row + g * groupBytes;
            const float* xs = xv + g * groupBytes * 2;
            for (std::size_t c = 0; c < groupBytes; c += 8) {
                const __m256i w = loadBytes8(codes + c);
                d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(w, low)),
                                     _mm256_loadu_ps(xs + 2 * c), d0);
                d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(w, 4)),
                                     _mm256_loadu_ps(xs + 2 * c + 8), d1);
            }
            const std::size_t index = r * groups + g;
            acc = _mm256_fmadd_ps(_mm256_add_ps(d0, d1), _mm256_set1_ps(halfAt(m.scales, m.scaleType, index)),
                                  acc);
            biasTotal += halfAt(m.biases, m.scaleType, index) * x.groupSums[g];
        }
        y[r - rowBegin] = horizontalSum(acc) + biasTotal;
    }
}

KELVOR_AVX2 void rowsBytes(const QuantizedMatrix& m, const PreparedVector& x, float* y, std::size_t rowBegin,
                           std::size_t rowEnd) {
    const std::size_t groups = m.groupsPerRow();
    const auto groupSize = static_cast<std::size_t>(m.groupSize);
    alignas(32) std::uint8_t codes[128];
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        __m256 acc = _mm256_setzero_ps();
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
            acc = _mm256_fmadd_ps(dotBytes(source, x.values.data() + g * groupSize, groupSize),
                                  _mm256_set1_ps(halfAt(m.scales, m.scaleType, index)), acc);
            biasTotal += halfAt(m.biases, m.scaleType, index) * x.groupSums[g];
        }
        y[r - rowBegin] = horizontalSum(acc) + biasTotal;
    }
}

} // namespace

KELVOR_AVX2 void matVecAvx2(const QuantizedMatrix& matrix, const PreparedVector& x, float* y,
                            std::size_t rowBegin, std::size_t rowEnd) {
    if (matrix.bits == 4) {
        rows4bit(matrix, x, y, rowBegin, rowEnd);
    } else {
        rowsBytes(matrix, x, y, rowBegin, rowEnd);
    }
}

KELVOR_AVX2 void dequantizeAvx2(const QuantizedMatrix& m, std::size_t rowBegin, std::size_t rowEnd,
                                float* out) {
    const std::size_t groups = m.groupsPerRow();
    const auto groupSize = static_cast<std::size_t>(m.groupSize);
    alignas(32) std::uint8_t codes[128];
    const __m128i low = _mm_set1_epi8(0x0F);
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t index = r * groups + g;
            const __m256 scale = _mm256_set1_ps(halfAt(m.scales, m.scaleType, index));
            const __m256 bias = _mm256_set1_ps(halfAt(m.biases, m.scaleType, index));
            float* dst = out + (r - rowBegin) * m.cols + g * groupSize;
            const std::uint8_t* source;
            if (m.bits == 4) {
                const std::byte* packed = m.codes + r * m.rowBytes + g * groupSize / 2;
                for (std::size_t c = 0; c < groupSize / 2; c += 16) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + c));
                    const __m128i lo = _mm_and_si128(b, low);
                    const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + 2 * c), _mm_unpacklo_epi8(lo, hi));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + 2 * c + 16),
                                     _mm_unpackhi_epi8(lo, hi));
                }
                source = codes;
            } else if (m.bits == 8) {
                source = reinterpret_cast<const std::uint8_t*>(m.codes + r * m.rowBytes + g * groupSize);
            } else {
                unpackGroup(m, r, g, codes);
                source = codes;
            }
            for (std::size_t i = 0; i < groupSize; i += 8) {
                _mm256_storeu_ps(dst + i,
                                 _mm256_fmadd_ps(_mm256_cvtepi32_ps(loadBytes8(source + i)), scale, bias));
            }
        }
    }
}

KELVOR_AVX2 float expShiftedAvx2(const float* x, float* out, std::size_t n, float shift,
                                 float scale) noexcept {
    const __m256 shiftV = _mm256_set1_ps(shift);
    const __m256 scaleV = _mm256_set1_ps(scale);
    __m256 total = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 value =
            expNonPositive(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), shiftV), scaleV));
        _mm256_storeu_ps(out + i, value);
        total = _mm256_add_ps(total, value);
    }
    float sum = horizontalSum(total);
    for (; i < n; ++i) {
        out[i] = std::exp(std::max((x[i] - shift) * scale, -87.0f));
        sum += out[i];
    }
    return sum;
}

KELVOR_AVX2 void geluTanhAvx2(float* x, std::size_t n) noexcept {
    // tanh(u) = sign(u) (1 - e) / (1 + e) with e = exp(-2 |u|), which stays in exp's range.
    const __m256 k = _mm256_set1_ps(0.7978845608028654f);
    const __m256 cubic = _mm256_set1_ps(0.044715f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 u = _mm256_mul_ps(k, _mm256_fmadd_ps(_mm256_mul_ps(cubic, v), _mm256_mul_ps(v, v), v));
        const __m256 e = expNonPositive(_mm256_mul_ps(_mm256_set1_ps(-2.0f), _mm256_andnot_ps(sign, u)));
        const __m256 magnitude = _mm256_div_ps(_mm256_sub_ps(one, e), _mm256_add_ps(one, e));
        const __m256 t = _mm256_or_ps(magnitude, _mm256_and_ps(sign, u));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, t)));
    }
    for (; i < n; ++i) {
        x[i] = geluTanh(x[i]);
    }
}

} // namespace kelvor::toolkit::detail

#else

namespace kelvor::toolkit::detail {
void matVecAvx2(const QuantizedMatrix&, const PreparedVector&, float*, std::size_t, std::size_t) {}
void dequantizeAvx2(const QuantizedMatrix&, std::size_t, std::size_t, float*) {}
float expShiftedAvx2(const float*, float*, std::size_t, float, float) noexcept {
    return 0.0f;
}
void geluTanhAvx2(float*, std::size_t) noexcept {}
} // namespace kelvor::toolkit::detail

#endif
