#pragma once

#include "toolkit/HugePages.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/kernels/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace kelvor::toolkit {

struct QuantizedActivations;

// A 4-bit MLX-quantised matrix copied into the layout the int8 decode kernel streams through.
//
// Rows go in tiles of kTileRows; a row is cut into spans of 16 groups. Within a tile, span s of
// every row comes before span s + 1 of any, so a thread reading a range of rows reads one
// sequential stream. A row's span holds its codes, then its 16 scales, then its 16 biases (in the
// source's float type). The codes are arranged so that 32-bit lane j of every 64-byte load belongs
// to group j of the span: one integer sum per group builds up over the group's loads and meets its
// scale once, not once per load. Byte b of a lane holds, for the lane's eight columns c..c+7, the
// code of column c + b in its low nibble and of c + 4 + b in its high nibble.
//
// Immutable after pack(); reads from any number of threads are safe.
class TiledQ4Matrix {
public:
    static constexpr std::size_t kTileRows = 4;
    static constexpr std::size_t kSpanGroups = 16;

    // Whether `matrix` can be tiled and multiplied here: 4-bit codes, groups of 32, 64 or 128,
    // float scales, and a processor with int8 kernels (AVX2 at least).
    [[nodiscard]] static bool supports(const QuantizedMatrix& matrix) noexcept;
    // Copies `matrix` (which must be supported) into tiles, its rows split over the pool.
    // Throws std::bad_alloc when the memory cannot be had.
    [[nodiscard]] static std::shared_ptr<const TiledQ4Matrix> pack(const QuantizedMatrix& matrix,
                                                                   ThreadPool& pool);
    // The same on the calling thread alone, giving up (nullptr) soon after `stop` is requested.
    [[nodiscard]] static std::shared_ptr<const TiledQ4Matrix> pack(const QuantizedMatrix& matrix,
                                                                   const std::stop_token& stop);

    TiledQ4Matrix(const TiledQ4Matrix&) = delete;
    TiledQ4Matrix& operator=(const TiledQ4Matrix&) = delete;
    ~TiledQ4Matrix();

    [[nodiscard]] std::size_t rows() const noexcept { return rows_; }
    [[nodiscard]] std::size_t cols() const noexcept { return cols_; }
    [[nodiscard]] std::size_t groupSize() const noexcept { return groupSize_; }
    [[nodiscard]] std::size_t groupsPerRow() const noexcept { return cols_ / groupSize_; }
    [[nodiscard]] DType scaleType() const noexcept { return scaleType_; }

    // Row `row` as natural-order codes (cols values of 0..15) with its scales and biases as fp32
    // (groupsPerRow() each): what the prompt product packs from.
    void unpackRow(std::size_t row, std::uint8_t* codes, float* scales, float* biases) const noexcept;
    // Row `row` as fp32 weights (cols values).
    void dequantizeRow(std::size_t row, float* out) const;
    [[nodiscard]] std::uint8_t code(std::size_t row, std::size_t col) const noexcept;
    [[nodiscard]] float scale(std::size_t row, std::size_t group) const noexcept;

    // The kernel's view: where span `span` of `row` starts, how many groups it holds and its size.
    [[nodiscard]] const std::byte* spanData(std::size_t row, std::size_t span) const noexcept;
    [[nodiscard]] std::size_t spanCount() const noexcept { return spans_; }
    [[nodiscard]] std::size_t groupsInSpan(std::size_t span) const noexcept;
    [[nodiscard]] std::size_t loadsPerGroup() const noexcept { return groupSize_ / 8; }
    [[nodiscard]] std::size_t spanBytes(std::size_t groups) const noexcept {
        return groups * (4 * loadsPerGroup() + 2 * scaleBytes_);
    }
    // The bytes rows [begin, end) occupy (begin rounded down to its tile).
    [[nodiscard]] std::pair<const std::byte*, std::size_t> rowsMemory(std::size_t begin,
                                                                      std::size_t end) const noexcept {
        const std::size_t first = begin / kTileRows * kTileRows;
        return {data_ + first * rowBytes_, (std::max(end, first) - first) * rowBytes_};
    }
    // Rows in the tile that holds `row`.
    [[nodiscard]] std::size_t tileRowsAt(std::size_t row) const noexcept {
        return std::min(kTileRows, rows_ - row / kTileRows * kTileRows);
    }

private:
    TiledQ4Matrix() = default;
    // The matrix's layout and memory, no rows packed yet.
    [[nodiscard]] static std::shared_ptr<TiledQ4Matrix> allocate(const QuantizedMatrix& matrix);
    [[nodiscard]] std::size_t spanOffset(std::size_t row, std::size_t span) const noexcept;
    void packRow(const QuantizedMatrix& matrix, std::size_t row) noexcept;

    std::unique_ptr<HugePageMapping> memory_;
    std::byte* data_ = nullptr;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::size_t groupSize_ = 0;
    std::size_t spans_ = 0;
    std::size_t rowBytes_ = 0; // one row's spans together
    std::size_t scaleBytes_ = 0;
    DType scaleType_ = DType::BF16;
};

// One input vector prepared for products with tiled matrices of its width and group size:
// quantised to int8 per block of at most 64 values, then laid out to meet the codes' lanes.
struct TiledQ4Input {
    std::size_t cols = 0;
    std::size_t groupSize = 0;
    std::vector<std::int8_t> low;   // spans x loadsPerGroup x 64: values meeting the low nibbles
    std::vector<std::int8_t> high;  // the same for the high nibbles
    std::vector<float> blockScales; // spans x blocksPerGroup x 16: each group's activation scale / 16
    std::vector<float> groupSums;   // spans x 16: the scaled int8 sums the product sees, and outliers
    std::vector<std::uint32_t> outlierColumns; // values too large for their block, kept exact
    std::vector<float> outlierValues;
};

// Quantises x (of `cols` values) for products with matrices of `groupSize`.
void prepareTiledInput(const float* x, std::size_t cols, std::size_t groupSize, TiledQ4Input& out);

// Builds a TiledQ4Input group by group as its values become final, on whichever threads produce
// them: the job that computes a vector quantises it on the way (on the cores that hold it), and
// the product that reads it starts without a serial pass over its input.
class TiledInputBuilder {
public:
    // Starts the input of x (cols values, a multiple of groupSize) into `out`, which must stay
    // until finish(). Call before any producer reports.
    void start(const float* x, std::size_t cols, std::size_t groupSize, TiledQ4Input& out);
    // Values [begin, end) of x are final. Safe from any number of threads, each value reported
    // once; the thread that completes a group quantises it.
    void produced(std::size_t begin, std::size_t end) noexcept;
    // Gathers the outliers once every value was reported and the producers are joined.
    void finish();

private:
    void quantizeGroup(std::size_t group) noexcept;
    [[nodiscard]] std::size_t outlierSlots() const noexcept;

    const float* x_ = nullptr;
    std::size_t groupSize_ = 0;
    std::size_t groups_ = 0;
    TiledQ4Input* out_ = nullptr;
    std::unique_ptr<std::atomic<std::uint32_t>[]> pending_; // values still to come, per group
    std::size_t pendingSize_ = 0;
    std::vector<std::uint32_t> outlierCounts_; // per group, with its own slots in the two below
    std::vector<std::uint32_t> outlierColumns_;
    std::vector<float> outlierValues_;
};
// y[r - rowBegin] = sum_k W[r, k] x[k] for rows [rowBegin, rowEnd) (any range), with the given
// kernels (none is taken as avx2; the processor must have them). Within about 0.6 % of the fp32
// product's RMS; every kernel set gives the same integer sums.
void tiledMatVec(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                 std::size_t rowEnd, Int8Kernels kernels);

namespace detail {
// Adds x's outliers, which the kernels leave out of their integer sums, to totals[r] for rows
// [row, row + rows): each meets its code exactly (its bias term is in the group sums).
void addTiledOutliers(const TiledQ4Matrix& matrix, const TiledQ4Input& x, std::size_t row, std::size_t rows,
                      float* totals) noexcept;
} // namespace detail

} // namespace kelvor::toolkit
