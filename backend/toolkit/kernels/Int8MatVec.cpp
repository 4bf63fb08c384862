#include "toolkit/kernels/Int8MatVec.h"

#include "toolkit/kernels/Int8MatMul.h"

#include <algorithm>
#include <array>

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
constexpr std::size_t kChunkColumns = 128;
constexpr std::size_t kLanes = 16; // of 32 bits, 8 columns each

std::size_t chunksOf(std::size_t cols) noexcept {
    return (cols + kChunkColumns - 1) / kChunkColumns;
}

} // namespace

bool int8MatVecSupports(const QuantizedMatrix& matrix) noexcept {
#if defined(__x86_64__)
    const bool groupsFit = matrix.groupSize == 32 || matrix.groupSize == 64 || matrix.groupSize == 128;
    const bool floats =
        matrix.scaleType == DType::BF16 || matrix.scaleType == DType::F16 || matrix.scaleType == DType::F32;
    return matrix.bits == 4 && groupsFit && floats && matrix.cols > 0 && int8MatMulSupported();
#else
    (void)matrix;
    return false;
#endif
}

void prepareInt8Vector(const float* x, std::size_t cols, std::size_t groupSize, Int8VectorInput& out) {
    thread_local QuantizedActivations row;
    prepareActivations(1, cols, groupSize, row);
    quantizeActivationRows(x, 0, 1, row);
    const std::size_t chunks = chunksOf(cols);
    out.cols = cols;
    out.groupSize = groupSize;
    // Past the last column everything stays zero, so a short last chunk adds nothing.
    out.even.assign(chunks * kChunkColumns / 2, 0);
    out.odd.assign(chunks * kChunkColumns / 2, 0);
    for (std::size_t i = 0; i < cols / 2; ++i) {
        out.even[i] = row.values[2 * i];
        out.odd[i] = row.values[2 * i + 1];
    }
    out.laneScales.assign(chunks * kLanes, 0.0f);
    for (std::size_t lane = 0; lane * 8 < cols; ++lane) {
        out.laneScales[lane] = row.scales[lane * 8 / row.blockSize];
    }
    const std::size_t groups = cols / groupSize;
    const std::size_t blocksPerGroup = groupSize / row.blockSize;
    out.groupSums.assign((groups + kLanes - 1) / kLanes * kLanes, 0.0f);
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

// Rows [row, row + Rows): each load of a row's codes meets the input's even and odd columns in
// one integer sum per lane of 8 columns, which meets its group's scale times its block's scale.
template <std::size_t Rows>
KELVOR_VNNI void rowsAt(const QuantizedMatrix& w, const Int8VectorInput& x, std::size_t row, float* y) {
    const std::size_t groups = w.groupsPerRow();
    const auto groupSize = static_cast<std::size_t>(w.groupSize);
    const std::size_t chunkGroups = kChunkColumns / groupSize;
    std::array<int, kLanes> laneGroups{};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        laneGroups[lane] = static_cast<int>(lane * 8 / groupSize);
    }
    const __m512i laneGroup = _mm512_loadu_si512(laneGroups.data());
    const __m512i lowMask = _mm512_set1_epi8(0x0F);
    __m512 acc[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        acc[r] = _mm512_setzero_ps();
    }
    const std::size_t chunks = chunksOf(w.cols);
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t columns = std::min(kChunkColumns, w.cols - c * kChunkColumns);
        const __mmask64 codeMask =
            columns == kChunkColumns ? ~__mmask64(0) : (__mmask64(1) << (columns / 2)) - 1;
        const std::size_t first = c * chunkGroups;
        const std::size_t count = std::min(chunkGroups, groups - first);
        const __m512i even = _mm512_loadu_si512(x.even.data() + c * kChunkColumns / 2);
        const __m512i odd = _mm512_loadu_si512(x.odd.data() + c * kChunkColumns / 2);
        const __m512 inputScales = _mm512_loadu_ps(x.laneScales.data() + c * kLanes);
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::byte* codes = w.codes + (row + r) * w.rowBytes + c * kChunkColumns / 2;
            const __m512i packed = _mm512_maskz_loadu_epi8(codeMask, codes);
            const __m512i low = _mm512_and_si512(packed, lowMask);
            const __m512i high = _mm512_and_si512(_mm512_srli_epi16(packed, 4), lowMask);
            const __m512i sum = dotBytes(dotBytes(_mm512_setzero_si512(), low, even), high, odd);
            const __m512 scales = _mm512_permutexvar_ps(
                laneGroup, detail::loadGroupValues(w.scales, w.scaleType, (row + r) * groups + first, count));
            acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sum), _mm512_mul_ps(scales, inputScales), acc[r]);
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        // The biases meet the sums of the values the integer products saw.
        __m512 biasAcc = _mm512_setzero_ps();
        for (std::size_t g = 0; g < groups; g += kLanes) {
            const __m512 biases = detail::loadGroupValues(w.biases, w.scaleType, (row + r) * groups + g,
                                                          std::min(kLanes, groups - g));
            biasAcc = _mm512_fmadd_ps(biases, _mm512_loadu_ps(x.groupSums.data() + g), biasAcc);
        }
        float total = _mm512_reduce_add_ps(_mm512_add_ps(acc[r], biasAcc));
        const std::byte* codes = w.codes + (row + r) * w.rowBytes;
        for (std::size_t k = 0; k < x.outlierColumns.size(); ++k) {
            const std::size_t column = x.outlierColumns[k];
            const auto byte = static_cast<unsigned>(codes[column / 2]);
            const unsigned code = column % 2 == 0 ? byte & 0x0Fu : byte >> 4;
            total += x.outlierValues[k] * static_cast<float>(code) *
                     detail::scaleAt(w, (row + r) * groups + column / groupSize);
        }
        y[r] = total;
    }
}

} // namespace

void int8MatVec(const QuantizedMatrix& matrix, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                std::size_t rowEnd) {
    constexpr std::size_t kRows = 4;
    std::size_t row = rowBegin;
    for (; row + kRows <= rowEnd; row += kRows) {
        rowsAt<kRows>(matrix, x, row, y + (row - rowBegin));
    }
    for (; row < rowEnd; ++row) {
        rowsAt<1>(matrix, x, row, y + (row - rowBegin));
    }
}

#else

void int8MatVec(const QuantizedMatrix&, const Int8VectorInput&, float*, std::size_t, std::size_t) {}

#endif

} // namespace kelvor::toolkit
