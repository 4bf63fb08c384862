#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include "toolkit/HugePages.h"
#include "toolkit/kernels/int8/Int8Avx2Kernels.h"
#include "toolkit/kernels/int8/Int8MatMul.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 header's _mm512_undefined_* as maybe-uninitialised at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "toolkit/kernels/Avx512Loads.h"

#include <immintrin.h>
#endif

namespace kelvor::toolkit {

TiledQ4Matrix::~TiledQ4Matrix() = default;

bool TiledQ4Matrix::supports(const QuantizedMatrix& matrix) noexcept {
    const bool groupsFit = matrix.groupSize == 32 || matrix.groupSize == 64 || matrix.groupSize == 128;
    const bool floats =
        matrix.scaleType == DType::BF16 || matrix.scaleType == DType::F16 || matrix.scaleType == DType::F32;
    return matrix.bits == 4 && groupsFit && floats && matrix.cols > 0 &&
           int8KernelsFor(bestIsa()) != Int8Kernels::none;
}

std::size_t TiledQ4Matrix::groupsInSpan(std::size_t span) const noexcept {
    return std::min(kSpanGroups, groupsPerRow() - span * kSpanGroups);
}

std::size_t TiledQ4Matrix::spanOffset(std::size_t row, std::size_t span) const noexcept {
    const std::size_t first = row / kTileRows * kTileRows;
    const std::size_t tileRows = std::min(kTileRows, rows_ - first);
    return first * rowBytes_ + span * spanBytes(kSpanGroups) * tileRows +
           (row - first) * spanBytes(groupsInSpan(span));
}

const std::byte* TiledQ4Matrix::spanData(std::size_t row, std::size_t span) const noexcept {
    return data_ + spanOffset(row, span);
}

std::uint8_t TiledQ4Matrix::code(std::size_t row, std::size_t col) const noexcept {
    const std::size_t group = col / groupSize_;
    const std::size_t span = group / kSpanGroups;
    const std::size_t lane = group % kSpanGroups;
    const std::size_t load = (col % groupSize_) / 8;
    const std::size_t within = col % 8;
    const std::byte* lanes = spanData(row, span) + load * 4 * groupsInSpan(span) + lane * 4;
    const auto byte = static_cast<std::uint8_t>(lanes[within % 4]);
    return within < 4 ? byte & 0x0F : byte >> 4;
}

void TiledQ4Matrix::dequantizeRow(std::size_t row, float* out) const {
    thread_local std::vector<std::uint8_t> codes;
    thread_local std::vector<float> scales;
    thread_local std::vector<float> biases;
    codes.resize(cols_);
    scales.resize(groupsPerRow());
    biases.resize(groupsPerRow());
    unpackRow(row, codes.data(), scales.data(), biases.data());
    for (std::size_t c = 0; c < cols_; ++c) {
        out[c] = static_cast<float>(codes[c]) * scales[c / groupSize_] + biases[c / groupSize_];
    }
}

float TiledQ4Matrix::scale(std::size_t row, std::size_t group) const noexcept {
    const std::size_t span = group / kSpanGroups;
    const std::size_t groups = groupsInSpan(span);
    return loadAsFloat(spanData(row, span) + 4 * loadsPerGroup() * groups, scaleType_, group % kSpanGroups);
}

namespace {

// The four codes of 16 bits, one to a byte's low nibble.
constexpr std::uint32_t spreadNibbles(std::uint32_t bits) noexcept {
    bits = (bits | (bits << 8)) & 0x00FF00FFu;
    return (bits | (bits << 4)) & 0x0F0F0F0Fu;
}

} // namespace

void TiledQ4Matrix::packRow(const QuantizedMatrix& matrix, std::size_t row) noexcept {
    const std::size_t loads = loadsPerGroup();
    const std::byte* source = matrix.codes + row * matrix.rowBytes;
    const std::size_t groups = groupsPerRow();
    for (std::size_t span = 0; span < spans_; ++span) {
        const std::size_t count = groupsInSpan(span);
        std::byte* target = data_ + spanOffset(row, span);
        for (std::size_t load = 0; load < loads; ++load) {
            for (std::size_t lane = 0; lane < count; ++lane) {
                const std::size_t column = (span * kSpanGroups + lane) * groupSize_ + load * 8;
                std::uint32_t word = 0;
                std::memcpy(&word, source + column / 2, 4);
                // Columns 0-3 of the eight to the low nibbles of the lane's bytes, 4-7 to the high.
                const std::uint32_t tiled = spreadNibbles(word & 0xFFFF) | (spreadNibbles(word >> 16) << 4);
                std::memcpy(target + (load * count + lane) * 4, &tiled, 4);
            }
        }
        const std::size_t first = span * kSpanGroups;
        std::byte* scales = target + loads * count * 4;
        std::memcpy(scales, matrix.scales + (row * groups + first) * scaleBytes_, count * scaleBytes_);
        std::memcpy(scales + count * scaleBytes_, matrix.biases + (row * groups + first) * scaleBytes_,
                    count * scaleBytes_);
    }
}

void TiledQ4Matrix::unpackRow(std::size_t row, std::uint8_t* codes, float* scales,
                              float* biases) const noexcept {
    const std::size_t loads = loadsPerGroup();
    for (std::size_t span = 0; span < spans_; ++span) {
        const std::size_t count = groupsInSpan(span);
        const std::byte* source = spanData(row, span);
        for (std::size_t load = 0; load < loads; ++load) {
            for (std::size_t lane = 0; lane < count; ++lane) {
                std::uint32_t tiled = 0;
                std::memcpy(&tiled, source + (load * count + lane) * 4, 4);
                const std::uint64_t bytes =
                    (tiled & 0x0F0F0F0Fu) | (std::uint64_t{(tiled >> 4) & 0x0F0F0F0Fu} << 32);
                std::memcpy(codes + (span * kSpanGroups + lane) * groupSize_ + load * 8, &bytes, 8);
            }
        }
        const std::byte* values = source + loads * count * 4;
        for (std::size_t lane = 0; lane < count; ++lane) {
            scales[span * kSpanGroups + lane] = loadAsFloat(values, scaleType_, lane);
            biases[span * kSpanGroups + lane] = loadAsFloat(values, scaleType_, count + lane);
        }
    }
}

void detail::addTiledOutliers(const TiledQ4Matrix& matrix, const TiledQ4Input& x, std::size_t row,
                              std::size_t rows, float* totals) noexcept {
    const std::size_t groupSize = matrix.groupSize();
    const std::size_t loads = matrix.loadsPerGroup();
    const std::size_t valueBytes = dtypeSize(matrix.scaleType());
    for (std::size_t k = 0; k < x.outlierColumns.size(); ++k) {
        const std::size_t column = x.outlierColumns[k];
        const std::size_t group = column / groupSize;
        const std::size_t span = group / TiledQ4Matrix::kSpanGroups;
        const std::size_t lane = group % TiledQ4Matrix::kSpanGroups;
        const std::size_t groups = matrix.groupsInSpan(span);
        const std::size_t within = column % 8;
        // The rows of a tile follow each other within a span, each spanBytes long.
        const std::byte* first = matrix.spanData(row, span);
        const std::size_t stride = matrix.spanBytes(groups);
        const std::byte* code = first + (column % groupSize) / 8 * 4 * groups + lane * 4 + within % 4;
        const std::byte* scale = first + loads * 4 * groups + lane * valueBytes;
        for (std::size_t r = 0; r < rows; ++r) {
            const auto byte = static_cast<unsigned>(code[r * stride]);
            const unsigned value = within < 4 ? byte & 0x0Fu : byte >> 4;
            totals[r] += x.outlierValues[k] * static_cast<float>(value) *
                         loadAsFloat(scale + r * stride, matrix.scaleType(), 0);
        }
    }
}

std::shared_ptr<TiledQ4Matrix> TiledQ4Matrix::allocate(const QuantizedMatrix& matrix) {
    std::shared_ptr<TiledQ4Matrix> tiled(new TiledQ4Matrix());
    tiled->rows_ = matrix.rows;
    tiled->cols_ = matrix.cols;
    tiled->groupSize_ = static_cast<std::size_t>(matrix.groupSize);
    tiled->scaleType_ = matrix.scaleType;
    tiled->scaleBytes_ = dtypeSize(matrix.scaleType);
    tiled->spans_ = (tiled->groupsPerRow() + kSpanGroups - 1) / kSpanGroups;
    tiled->rowBytes_ = 0;
    for (std::size_t span = 0; span < tiled->spans_; ++span) {
        tiled->rowBytes_ += tiled->spanBytes(tiled->groupsInSpan(span));
    }
    // On huge pages: a decoded token streams through every tile, and 4 KiB pages
    // would cost a TLB miss every 4 KiB.
    tiled->memory_ = std::make_unique<HugePageMapping>(tiled->rowBytes_ * tiled->rows_);
    tiled->data_ = tiled->memory_->data();
    return tiled;
}

std::shared_ptr<const TiledQ4Matrix> TiledQ4Matrix::pack(const QuantizedMatrix& matrix, ThreadPool& pool) {
    auto tiled = allocate(matrix);
    pool.parallelFor(
        matrix.rows,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t row = begin; row < end; ++row) {
                tiled->packRow(matrix, row);
            }
        },
        kTileRows * 16);
    return tiled;
}

std::shared_ptr<const TiledQ4Matrix> TiledQ4Matrix::pack(const QuantizedMatrix& matrix,
                                                         const std::stop_token& stop) {
    // A stop is seen within a few milliseconds even for an output head of 150,000 rows.
    constexpr std::size_t kRowsBetweenChecks = kTileRows * 64;
    auto tiled = allocate(matrix);
    for (std::size_t row = 0; row < matrix.rows; ++row) {
        if (row % kRowsBetweenChecks == 0 && stop.stop_requested()) {
            return nullptr;
        }
        tiled->packRow(matrix, row);
    }
    return tiled;
}

#if defined(__x86_64__)

#define KELVOR_TILES __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace {

// The intrinsic makes GCC 12 copy every accumulator around each instruction; the bare instruction
// keeps them in place.
KELVOR_TILES inline __m512i dotBytes(__m512i sum, __m512i unsignedBytes, __m512i signedBytes) {
    asm("vpdpbusd %2, %1, %0" : "+v"(sum) : "v"(unsignedBytes), "v"(signedBytes));
    return sum;
}

// How far ahead the stream is fetched, in spans: near to the first-level cache, far to the second.
constexpr std::size_t kPrefetchSpans = 2;
constexpr std::size_t kStreamSpans = 6;

// Rows [row, row + Rows) of one tile, with groups of LoadsPerGroup x 8 columns. The high nibbles
// are masked in place (not shifted), so their sums come out 16 times too large; the low sums are
// scaled up to meet them, and the activation scales carry the 1/16.
template <std::size_t Rows, std::size_t LoadsPerGroup, DType Type>
KELVOR_TILES void tileRows(const TiledQ4Matrix& w, const TiledQ4Input& x, std::size_t row, float* y) {
    constexpr std::size_t kLoadsPerBlock = LoadsPerGroup < 8 ? LoadsPerGroup : 8;
    constexpr std::size_t kBlocksPerGroup = LoadsPerGroup / kLoadsPerBlock;
    constexpr std::size_t kValueBytes = Type == DType::F32 ? 4 : 2;
    const __m512i lowMask = _mm512_set1_epi8(0x0F);
    const __m512i highMask = _mm512_set1_epi8(static_cast<char>(0xF0));
    __m512 acc[Rows];
    __m512 biasAcc[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        acc[r] = _mm512_setzero_ps();
        biasAcc[r] = _mm512_setzero_ps();
    }
    const std::size_t spans = w.spanCount();
    // Spans of a tile follow each other, all rows of the tile per span; a short last span is as
    // short for every row, so a row's place in it differs from its place in the full ones.
    const std::size_t inTile = row % TiledQ4Matrix::kTileRows;
    const std::byte* const tile = w.spanData(row - inTile, 0);
    const std::size_t spanStride = w.spanBytes(TiledQ4Matrix::kSpanGroups) * w.tileRowsAt(row);
    const auto spanLayout = [&](std::size_t span) {
        const std::size_t groups = span + 1 < spans ? TiledQ4Matrix::kSpanGroups : w.groupsInSpan(span);
        return std::pair{groups, groups * (4 * LoadsPerGroup + 2 * kValueBytes)};
    };
    const std::int8_t* lows = x.low.data();
    const std::int8_t* highs = x.high.data();
    const float* blockScales = x.blockScales.data();
    const float* groupSums = x.groupSums.data();
    for (std::size_t span = 0; span < spans; ++span) {
        const auto [groups, spanBytes] = spanLayout(span);
        const std::byte* const base = tile + span * spanStride + inTile * spanBytes;
        const std::size_t laneBytes = 4 * groups;
        const __mmask64 codeMask = groups == 16 ? ~__mmask64(0) : (__mmask64(1) << laneBytes) - 1;
        const __mmask16 valueMask = groups == 16 ? __mmask16(0xFFFF) : __mmask16((1u << groups) - 1);
        // One core alone keeps too few reads in flight to reach its share of the bandwidth: the
        // stream is fetched a few spans ahead, a cache line per load and row. With every core
        // reading, a read waits longer, so lines further on are requested into the second level.
        const std::byte* ahead = base + kPrefetchSpans * spanStride;
        const std::byte* further = base + kStreamSpans * spanStride;
        for (std::size_t block = 0; block < kBlocksPerGroup; ++block) {
            __m512i lowSum[Rows];
            __m512i highSum[Rows];
            for (std::size_t r = 0; r < Rows; ++r) {
                lowSum[r] = _mm512_setzero_si512();
                highSum[r] = _mm512_setzero_si512();
            }
            for (std::size_t load = block * kLoadsPerBlock; load < (block + 1) * kLoadsPerBlock; ++load) {
                const __m512i xl = _mm512_loadu_si512(lows + load * 64);
                const __m512i xh = _mm512_loadu_si512(highs + load * 64);
                for (std::size_t r = 0; r < Rows; ++r) {
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + r * spanBytes + load * 64),
                                 _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(further + r * spanBytes + load * 64),
                                 _MM_HINT_T1);
                    const __m512i packed =
                        _mm512_maskz_loadu_epi8(codeMask, base + r * spanBytes + load * laneBytes);
                    lowSum[r] = dotBytes(lowSum[r], _mm512_and_si512(packed, lowMask), xl);
                    highSum[r] = dotBytes(highSum[r], _mm512_and_si512(packed, highMask), xh);
                }
            }
            const __m512 xs = _mm512_loadu_ps(blockScales + block * 16);
            for (std::size_t r = 0; r < Rows; ++r) {
                const __m512 scales = detail::loadGroupValues<Type>(
                    base + r * spanBytes + LoadsPerGroup * laneBytes, valueMask);
                const __m512i sum = _mm512_add_epi32(_mm512_slli_epi32(lowSum[r], 4), highSum[r]);
                acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sum), _mm512_mul_ps(scales, xs), acc[r]);
            }
        }
        const __m512 sums = _mm512_loadu_ps(groupSums);
        for (std::size_t r = 0; r < Rows; ++r) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + r * spanBytes + LoadsPerGroup * 64),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(further + r * spanBytes + LoadsPerGroup * 64),
                         _MM_HINT_T1);
            const __m512 biases = detail::loadGroupValues<Type>(
                base + r * spanBytes + LoadsPerGroup * laneBytes + groups * kValueBytes, valueMask);
            biasAcc[r] = _mm512_fmadd_ps(biases, sums, biasAcc[r]);
        }
        lows += LoadsPerGroup * 64;
        highs += LoadsPerGroup * 64;
        blockScales += kBlocksPerGroup * 16;
        groupSums += 16;
    }
    float totals[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        totals[r] = _mm512_reduce_add_ps(_mm512_add_ps(acc[r], biasAcc[r]));
    }
    // Outliers were taken out of the int8 values; they meet the codes exactly (their bias term is
    // in the group sums).
    for (std::size_t k = 0; k < x.outlierColumns.size(); ++k) {
        const std::size_t column = x.outlierColumns[k];
        const std::size_t group = column / (8 * LoadsPerGroup);
        const std::size_t span = group / TiledQ4Matrix::kSpanGroups;
        const std::size_t lane = group % TiledQ4Matrix::kSpanGroups;
        const auto [groups, spanBytes] = spanLayout(span);
        const std::size_t within = column % 8;
        const std::size_t codeOffset =
            (column % (8 * LoadsPerGroup)) / 8 * 4 * groups + lane * 4 + within % 4;
        const std::size_t scaleOffset = LoadsPerGroup * 4 * groups + lane * kValueBytes;
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::byte* rowSpan = tile + span * spanStride + (inTile + r) * spanBytes;
            const auto byte = static_cast<unsigned>(rowSpan[codeOffset]);
            const unsigned code = within < 4 ? byte & 0x0Fu : byte >> 4;
            totals[r] +=
                x.outlierValues[k] * static_cast<float>(code) * loadAsFloat(rowSpan + scaleOffset, Type, 0);
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        y[r] = totals[r];
    }
}

template <std::size_t LoadsPerGroup, DType Type>
KELVOR_TILES void tiledRange(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y,
                             std::size_t rowBegin, std::size_t rowEnd) {
    constexpr std::size_t kTile = TiledQ4Matrix::kTileRows;
    static_assert(kTile == 4);
    std::size_t row = rowBegin;
    while (row < rowEnd) {
        const std::size_t tileEnd = std::min(matrix.rows(), (row / kTile + 1) * kTile);
        const std::size_t count = std::min(rowEnd, tileEnd) - row;
        float* out = y + (row - rowBegin);
        switch (count) {
        case 4:
            tileRows<4, LoadsPerGroup, Type>(matrix, x, row, out);
            break;
        case 3:
            tileRows<3, LoadsPerGroup, Type>(matrix, x, row, out);
            break;
        case 2:
            tileRows<2, LoadsPerGroup, Type>(matrix, x, row, out);
            break;
        default:
            tileRows<1, LoadsPerGroup, Type>(matrix, x, row, out);
            break;
        }
        row += count;
    }
}

template <std::size_t LoadsPerGroup>
void tiledRangeOf(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                  std::size_t rowEnd) {
    detail::withScaleType(matrix.scaleType(), [&](auto type) {
        tiledRange<LoadsPerGroup, decltype(type)::value>(matrix, x, y, rowBegin, rowEnd);
    });
}

void tiledMatVecAvx512(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                       std::size_t rowEnd) {
    switch (matrix.loadsPerGroup()) {
    case 4:
        tiledRangeOf<4>(matrix, x, y, rowBegin, rowEnd);
        break;
    case 8:
        tiledRangeOf<8>(matrix, x, y, rowBegin, rowEnd);
        break;
    default:
        tiledRangeOf<16>(matrix, x, y, rowBegin, rowEnd);
        break;
    }
}

} // namespace

void tiledMatVec(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                 std::size_t rowEnd, Int8Kernels kernels) {
    if (kernels == Int8Kernels::avx512Vnni) {
        tiledMatVecAvx512(matrix, x, y, rowBegin, rowEnd);
    } else {
        detail::kernels256(kernels).tiledMatVec(matrix, x, y, rowBegin, rowEnd);
    }
}

#else

void tiledMatVec(const TiledQ4Matrix&, const TiledQ4Input&, float*, std::size_t, std::size_t, Int8Kernels) {}

#endif

void prepareTiledInput(const float* x, std::size_t cols, std::size_t groupSize, TiledQ4Input& out) {
    thread_local TiledInputBuilder builder;
    builder.start(x, cols, groupSize, out);
    builder.produced(0, cols);
    builder.finish();
}

std::size_t TiledInputBuilder::outlierSlots() const noexcept {
    return groupSize_ / std::min<std::size_t>(64, groupSize_) * QuantizedActivations::kMaxOutliersPerBlock;
}

void TiledInputBuilder::start(const float* x, std::size_t cols, std::size_t groupSize, TiledQ4Input& out) {
    x_ = x;
    groupSize_ = groupSize;
    groups_ = cols / groupSize;
    out_ = &out;
    const std::size_t spans = (groups_ + TiledQ4Matrix::kSpanGroups - 1) / TiledQ4Matrix::kSpanGroups;
    const std::size_t loadsPerGroup = groupSize / 8;
    const std::size_t blocksPerGroup = groupSize / std::min<std::size_t>(64, groupSize);
    out.cols = cols;
    out.groupSize = groupSize;
    // Lanes of a short last span stay zero.
    out.low.assign(spans * loadsPerGroup * 64, 0);
    out.high.assign(spans * loadsPerGroup * 64, 0);
    out.blockScales.assign(spans * blocksPerGroup * 16, 0.0f);
    out.groupSums.assign(spans * 16, 0.0f);
    if (pendingSize_ < groups_) {
        pending_ = std::make_unique<std::atomic<std::uint32_t>[]>(groups_);
        pendingSize_ = groups_;
    }
    for (std::size_t g = 0; g < groups_; ++g) {
        pending_[g].store(static_cast<std::uint32_t>(groupSize), std::memory_order_relaxed);
    }
    outlierCounts_.assign(groups_, 0);
    outlierColumns_.resize(groups_ * outlierSlots());
    outlierValues_.resize(groups_ * outlierSlots());
}

void TiledInputBuilder::produced(std::size_t begin, std::size_t end) noexcept {
    for (std::size_t g = begin / groupSize_; g * groupSize_ < end; ++g) {
        const auto count =
            static_cast<std::uint32_t>(std::min(end, (g + 1) * groupSize_) - std::max(begin, g * groupSize_));
        // Whoever reports a group's last values sees the others' writes and quantises it.
        if (pending_[g].fetch_sub(count, std::memory_order_acq_rel) == count) {
            quantizeGroup(g);
        }
    }
}

void TiledInputBuilder::quantizeGroup(std::size_t group) noexcept {
    TiledQ4Input& out = *out_;
    const std::size_t span = group / TiledQ4Matrix::kSpanGroups;
    const std::size_t lane = group % TiledQ4Matrix::kSpanGroups;
    const std::size_t blockSize = std::min<std::size_t>(64, groupSize_);
    const std::size_t blocksPerGroup = groupSize_ / blockSize;
    const std::size_t loadsPerGroup = groupSize_ / 8;
    const std::size_t first = group * groupSize_;
    std::array<std::int8_t, 128> values{};
    std::uint32_t& outliers = outlierCounts_[group];
    std::uint32_t* const columns = outlierColumns_.data() + group * outlierSlots();
    float* const outlierValues = outlierValues_.data() + group * outlierSlots();
    float groupSum = 0.0f;
    for (std::size_t block = 0; block < blocksPerGroup; ++block) {
        float scale = 0.0f;
        float sum = 0.0f;
        quantizeActivationBlock(
            x_ + first + block * blockSize, blockSize, first + block * blockSize,
            {values.data() + block * blockSize, &scale, &sum, columns, outlierValues, &outliers});
        out.blockScales[(span * blocksPerGroup + block) * 16 + lane] = scale / 16.0f;
        groupSum += sum;
    }
    // Each 8 values split 4 and 4: the first meet the low nibbles, the rest the high ones.
    for (std::size_t load = 0; load < loadsPerGroup; ++load) {
        const std::size_t at = (span * loadsPerGroup + load) * 64 + lane * 4;
        std::memcpy(out.low.data() + at, values.data() + load * 8, 4);
        std::memcpy(out.high.data() + at, values.data() + load * 8 + 4, 4);
    }
    // An outlier's bias term joins its group's sum; only its codes are left to the kernel.
    for (std::uint32_t k = 0; k < outliers; ++k) {
        groupSum += outlierValues[k];
    }
    out.groupSums[span * 16 + lane] = groupSum;
}

void TiledInputBuilder::finish() {
    TiledQ4Input& out = *out_;
    out.outlierColumns.clear();
    out.outlierValues.clear();
    for (std::size_t g = 0; g < groups_; ++g) {
        const std::size_t at = g * outlierSlots();
        out.outlierColumns.insert(out.outlierColumns.end(), outlierColumns_.begin() + at,
                                  outlierColumns_.begin() + at + outlierCounts_[g]);
        out.outlierValues.insert(out.outlierValues.end(), outlierValues_.begin() + at,
                                 outlierValues_.begin() + at + outlierCounts_[g]);
    }
}

} // namespace kelvor::toolkit
