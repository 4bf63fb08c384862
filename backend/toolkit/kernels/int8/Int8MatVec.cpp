#include "toolkit/kernels/int8/Int8MatVec.h"

#include "toolkit/kernels/int8/Int8Avx2Kernels.h"
#include "toolkit/kernels/int8/Int8MatMul.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 header's _mm512_undefined_* as maybe-uninitialised at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "toolkit/kernels/Avx512Loads.h"

#include <immintrin.h>
#endif

namespace kelvor::toolkit {

namespace {

// Columns whose codes one 64-byte load holds: byte i carries column 2i in its low nibble and
// column 2i + 1 in its high one.
constexpr std::size_t kLoadColumns = 128;
// The kernel sums 16 activation blocks (of min(64, group size) columns) at a time, one per lane.
constexpr std::size_t kUnitBlocks = 16;

std::size_t blockColumnsOf(std::size_t groupSize) noexcept {
    return std::min<std::size_t>(64, groupSize);
}

std::size_t unitColumnsOf(std::size_t groupSize) noexcept {
    return kUnitBlocks * blockColumnsOf(groupSize);
}

} // namespace

bool int8MatVecSupports(const QuantizedMatrix& matrix) noexcept {
#if defined(__x86_64__)
    const bool groupsFit = matrix.groupSize == 32 || matrix.groupSize == 64 || matrix.groupSize == 128;
    const bool floats =
        matrix.scaleType == DType::BF16 || matrix.scaleType == DType::F16 || matrix.scaleType == DType::F32;
    return matrix.bits == 4 && groupsFit && floats && matrix.cols > 0 &&
           int8KernelsFor(bestIsa()) != Int8Kernels::none;
#else
    (void)matrix;
    return false;
#endif
}

void prepareInt8Vector(const float* x, std::size_t cols, std::size_t groupSize, Int8VectorInput& out) {
    thread_local QuantizedActivations row;
    prepareActivations(1, cols, groupSize, row);
    quantizeActivationRows(x, 0, 1, row);
    const std::size_t unitColumns = unitColumnsOf(groupSize);
    const std::size_t units = (cols + unitColumns - 1) / unitColumns;
    out.cols = cols;
    out.groupSize = groupSize;
    // Past the last column everything stays zero, so the loads of a short last unit add nothing.
    out.even.assign(units * unitColumns / 2, 0);
    out.odd.assign(units * unitColumns / 2, 0);
    for (std::size_t i = 0; i < cols / 2; ++i) {
        out.even[i] = row.values[2 * i];
        out.odd[i] = row.values[2 * i + 1];
    }
    out.blockScales.assign(units * kUnitBlocks, 0.0f);
    std::copy(row.scales.begin(), row.scales.begin() + static_cast<std::ptrdiff_t>(row.blocks()),
              out.blockScales.begin());
    const std::size_t groups = cols / groupSize;
    const std::size_t blocksPerGroup = groupSize / row.blockSize;
    out.groupSums.assign((groups + kUnitBlocks - 1) / kUnitBlocks * kUnitBlocks, 0.0f);
    for (std::size_t b = 0; b < row.blocks(); ++b) {
        out.groupSums[b / blocksPerGroup] += row.sums[b];
    }
    // An outlier's bias term joins its group's sum; only its codes are left to the kernel.
    const std::size_t outliers = row.outlierCounts[0];
    out.outlierColumns.assign(row.outlierColumns.begin(),
                              row.outlierColumns.begin() + static_cast<std::ptrdiff_t>(outliers));
    out.outlierValues.assign(row.outlierValues.begin(),
                             row.outlierValues.begin() + static_cast<std::ptrdiff_t>(outliers));
    for (std::size_t k = 0; k < outliers; ++k) {
        out.groupSums[out.outlierColumns[k] / groupSize] += out.outlierValues[k];
    }
}

#if defined(__x86_64__)

#define KELVOR_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace {

// The intrinsic makes GCC 12 copy accumulators around each instruction; the bare one does not.
KELVOR_VNNI inline __m512i dotBytes(__m512i sum, __m512i unsignedBytes, __m512i signedBytes) {
    asm("vpdpbusd %2, %1, %0" : "+v"(sum) : "v"(unsignedBytes), "v"(signedBytes));
    return sum;
}

template <DType Type> constexpr std::size_t kValueBytes = Type == DType::F32 ? 4 : 2;

// How far ahead of its loads each row stream is fetched into the first-level cache.
constexpr std::size_t kPrefetchBytes = 2048;

// Adds neighbouring lanes: lanes 0-7 take a's pairs, 8-15 b's. Runs of lanes that belong to one
// block halve and keep their order.
KELVOR_VNNI inline __m512i addPairs(__m512i a, __m512i b) {
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    return _mm512_add_epi32(_mm512_permutex2var_epi32(a, evens, b), _mm512_permutex2var_epi32(a, odds, b));
}

// The integer sums of loads [First, First + Count) of one row against the input, folded so that
// each block they cover has one lane, in column order. A load's 16 lanes of 8 columns start in
// runs of 8 (blocks of 64 columns) or 4 (blocks of 32); Count loads fold log2(Count) times.
// Masked loads read only the row's own bytes.
template <std::size_t First, std::size_t Count, bool Masked>
KELVOR_VNNI inline __m512i foldedSums(const std::byte* codes, const std::int8_t* even, const std::int8_t* odd,
                                      const __mmask64* masks) {
    if constexpr (Count == 1) {
        const __m512i lowMask = _mm512_set1_epi8(0x0F);
        __m512i packed;
        if constexpr (Masked) {
            packed = _mm512_maskz_loadu_epi8(masks[First], codes + First * 64);
        } else {
            packed = _mm512_loadu_si512(codes + First * 64);
        }
        const __m512i low = _mm512_and_si512(packed, lowMask);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi16(packed, 4), lowMask);
        const __m512i xe = _mm512_loadu_si512(even + First * 64);
        const __m512i xo = _mm512_loadu_si512(odd + First * 64);
        return dotBytes(dotBytes(_mm512_setzero_si512(), low, xe), high, xo);
    } else {
        return addPairs(foldedSums<First, Count / 2, Masked>(codes, even, odd, masks),
                        foldedSums<First + Count / 2, Count / 2, Masked>(codes, even, odd, masks));
    }
}

// Adds a unit's block sums times their weight scales (of the groups in `groupMask`; groups of 128
// hold two blocks each) times the input's block scales to `acc`.
template <std::size_t GroupSize, DType Type>
KELVOR_VNNI inline __m512 addUnit(__m512 acc, __m512i sums, const std::byte* scales, __mmask16 groupMask,
                                  __m512 inputScales) {
    __m512 weightScales = detail::loadGroupValues<Type>(scales, groupMask);
    if constexpr (GroupSize == 128) {
        weightScales = _mm512_permutexvar_ps(_mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0),
                                             weightScales);
    }
    return _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), _mm512_mul_ps(weightScales, inputScales), acc);
}

// Rows row + r * stride (r < Rows) of a matrix with groups of GroupSize, into y[r * stride]. The
// input is consumed a unit of 16 blocks at a time: each row's loads meet the input in integer sums
// that fold into one lane per block, which then meets its weight scale times its activation scale
// once. With a stride, each row is the next step of its own sequential stream through the matrix.
template <std::size_t Rows, std::size_t GroupSize, DType Type>
KELVOR_VNNI void rowsAt(const QuantizedMatrix& w, const Int8VectorInput& x, std::size_t row,
                        std::size_t stride, float* y) {
    constexpr std::size_t kBlockColumns = GroupSize < 64 ? GroupSize : 64;
    constexpr std::size_t kUnitColumns = kUnitBlocks * kBlockColumns;
    constexpr std::size_t kUnitLoads = kUnitColumns / kLoadColumns;
    constexpr std::size_t kUnitGroups = kUnitColumns / GroupSize;
    constexpr std::size_t kValue = kValueBytes<Type>;
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    const std::size_t rowBytes = w.rowBytes;
    const std::size_t codeStride = stride * rowBytes;
    const std::size_t valueStride = stride * groups * kValue;
    const std::byte* const codes = w.codes + row * rowBytes;
    const std::byte* const scales = w.scales + row * groups * kValue;
    const std::byte* const biases = w.biases + row * groups * kValue;
    // Each stream's next row's scales and biases, which are short and read at once.
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t at = 0; at < groups * kValue; at += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(scales + r * valueStride + groups * kValue + at),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(biases + r * valueStride + groups * kValue + at),
                         _MM_HINT_T0);
        }
    }
    __m512 acc[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        acc[r] = _mm512_setzero_ps();
    }
    constexpr auto kUnitGroupMask = static_cast<__mmask16>((1u << kUnitGroups) - 1);
    const std::size_t fullUnits = cols / kUnitColumns;
    for (std::size_t unit = 0; unit < fullUnits; ++unit) {
        const std::int8_t* even = x.even.data() + unit * kUnitColumns / 2;
        const std::int8_t* odd = x.odd.data() + unit * kUnitColumns / 2;
        const __m512 xs = _mm512_loadu_ps(x.blockScales.data() + unit * kUnitBlocks);
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::byte* rowCodes = codes + r * codeStride + unit * kUnitColumns / 2;
            // The stream a little ahead into the first-level cache (into the stream's next row
            // near the end of this one); the hardware brings it nearer from further on.
            for (std::size_t line = 0; line < kUnitLoads; ++line) {
                _mm_prefetch(reinterpret_cast<const char*>(rowCodes + kPrefetchBytes + line * 64),
                             _MM_HINT_T0);
            }
            const __m512i sums = foldedSums<0, kUnitLoads, false>(rowCodes, even, odd, nullptr);
            acc[r] = addUnit<GroupSize, Type>(
                acc[r], sums, scales + r * valueStride + unit * kUnitGroups * kValue, kUnitGroupMask, xs);
        }
    }
    if (const std::size_t rest = cols - fullUnits * kUnitColumns; rest > 0) {
        // A short last unit, folded as one of the next power of two loads and then on to a lane per
        // block. Masked loads read only the row's own bytes, where its end does not meet a load's.
        const std::size_t loads = (rest + kLoadColumns - 1) / kLoadColumns;
        const std::size_t folded = std::bit_ceil(loads);
        const bool masked = folded != loads || rest % kLoadColumns != 0;
        __mmask64 masks[kUnitLoads];
        for (std::size_t l = 0; l < kUnitLoads; ++l) {
            const std::size_t columns =
                l * kLoadColumns < rest ? std::min(kLoadColumns, rest - l * kLoadColumns) : 0;
            masks[l] = columns == kLoadColumns ? ~__mmask64(0) : (__mmask64(1) << (columns / 2)) - 1;
        }
        const std::size_t restGroups = rest / GroupSize;
        const auto groupMask = static_cast<__mmask16>((1u << restGroups) - 1);
        const std::size_t unit = fullUnits;
        const std::int8_t* even = x.even.data() + unit * kUnitColumns / 2;
        const std::int8_t* odd = x.odd.data() + unit * kUnitColumns / 2;
        const __m512 xs = _mm512_loadu_ps(x.blockScales.data() + unit * kUnitBlocks);
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::byte* rowCodes = codes + r * codeStride + unit * kUnitColumns / 2;
            __m512i sums;
            if (folded == 1) {
                sums = masked ? foldedSums<0, 1, true>(rowCodes, even, odd, masks)
                              : foldedSums<0, 1, false>(rowCodes, even, odd, masks);
            } else if (folded == 2) {
                sums = masked ? foldedSums<0, 2, true>(rowCodes, even, odd, masks)
                              : foldedSums<0, 2, false>(rowCodes, even, odd, masks);
            } else if (folded == 4) {
                sums = masked ? foldedSums<0, 4, true>(rowCodes, even, odd, masks)
                              : foldedSums<0, 4, false>(rowCodes, even, odd, masks);
            } else {
                sums = foldedSums<0, kUnitLoads, true>(rowCodes, even, odd, masks);
            }
            for (std::size_t fold = folded; fold < kUnitLoads; fold *= 2) {
                sums = addPairs(sums, _mm512_setzero_si512());
            }
            acc[r] = addUnit<GroupSize, Type>(
                acc[r], sums, scales + r * valueStride + unit * kUnitGroups * kValue, groupMask, xs);
        }
    }
    float totals[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        // The biases meet the sums of the values the integer products saw.
        const std::byte* rowBiases = biases + r * valueStride;
        __m512 biasAcc = _mm512_setzero_ps();
        for (std::size_t g = 0; g < groups; g += 16) {
            const std::size_t count = std::min<std::size_t>(16, groups - g);
            const auto mask = count == 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << count) - 1);
            biasAcc = _mm512_fmadd_ps(detail::loadGroupValues<Type>(rowBiases + g * kValue, mask),
                                      _mm512_loadu_ps(x.groupSums.data() + g), biasAcc);
        }
        totals[r] = _mm512_reduce_add_ps(_mm512_add_ps(acc[r], biasAcc));
    }
    // Outliers were taken out of the int8 values; they meet the codes exactly.
    for (std::size_t k = 0; k < x.outlierColumns.size(); ++k) {
        const std::size_t column = x.outlierColumns[k];
        for (std::size_t r = 0; r < Rows; ++r) {
            const auto byte = static_cast<unsigned>(codes[r * codeStride + column / 2]);
            const unsigned code = column % 2 == 0 ? byte & 0x0Fu : byte >> 4;
            totals[r] += x.outlierValues[k] * static_cast<float>(code) *
                         loadAsFloat(scales + r * valueStride, Type, column / GroupSize);
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        y[r * stride] = totals[r];
    }
}

// The range in halves read side by side, then a row left over. (On one core two streams read a
// 9728 x 2560 matrix from memory at 22 GB/s, four at 19.)
template <std::size_t GroupSize, DType Type>
KELVOR_VNNI void rowRange(const QuantizedMatrix& w, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                          std::size_t rowEnd) {
    constexpr std::size_t kStreams = 2;
    const std::size_t part = (rowEnd - rowBegin) / kStreams;
    for (std::size_t i = 0; i < part; ++i) {
        rowsAt<kStreams, GroupSize, Type>(w, x, rowBegin + i, part, y + i);
    }
    for (std::size_t row = rowBegin + kStreams * part; row < rowEnd; ++row) {
        rowsAt<1, GroupSize, Type>(w, x, row, 1, y + (row - rowBegin));
    }
}

template <std::size_t GroupSize>
void rowRangeOf(const QuantizedMatrix& w, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                std::size_t rowEnd) {
    detail::withScaleType(w.scaleType, [&](auto type) {
        rowRange<GroupSize, decltype(type)::value>(w, x, y, rowBegin, rowEnd);
    });
}

void int8MatVecAvx512(const QuantizedMatrix& matrix, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                      std::size_t rowEnd) {
    switch (matrix.groupSize) {
    case 32:
        rowRangeOf<32>(matrix, x, y, rowBegin, rowEnd);
        break;
    case 64:
        rowRangeOf<64>(matrix, x, y, rowBegin, rowEnd);
        break;
    default:
        rowRangeOf<128>(matrix, x, y, rowBegin, rowEnd);
        break;
    }
}

} // namespace

void int8MatVec(const QuantizedMatrix& matrix, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                std::size_t rowEnd, Int8Kernels kernels) {
    if (kernels == Int8Kernels::avx512Vnni) {
        int8MatVecAvx512(matrix, x, y, rowBegin, rowEnd);
    } else {
        detail::kernels256(kernels).int8MatVec(matrix, x, y, rowBegin, rowEnd);
    }
}

#else

void int8MatVec(const QuantizedMatrix&, const Int8VectorInput&, float*, std::size_t, std::size_t,
                Int8Kernels) {}

#endif

} // namespace kelvor::toolkit
