#pragma once

#include "toolkit/ModelConfig.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/WeightStore.h"
#include "toolkit/kernels/Kernels.h"
#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvor::toolkit {

// One weight matrix of outFeatures x inFeatures (a projection, an embedding table or an output head),
// either MLX-quantised and read in place from the weight store, or dense and kept as fp32.
class Linear {
public:
    // Smallest piece of rows a parallel matrix-vector product hands a thread.
    static constexpr std::size_t kDecodeGrain = 16;

    // How a dense weight stored in 16 bits (bf16, f16) is held: widened once into an fp32 copy, or
    // read where the store keeps it and widened a tile of rows at a time (half the memory, and no
    // copy beside the file's pages; for matrices that meet many rows at once, where widening a
    // tile costs little against the product). fp32 weights are always copied.
    enum class DenseStorage { fp32Copy, asStored };

    // Reads `<module>.weight` (and `.scales`, `.biases` when quantised, `.bias` when present).
    // The store must outlive the Linear.
    static Linear load(const WeightStore& store, const std::string& module, std::size_t outFeatures,
                       std::size_t inFeatures, const QuantizationConfig& quantization,
                       DenseStorage storage = DenseStorage::fp32Copy);
    // Matrix `index` of a module that stacks `count` matrices along a leading axis (the experts of a
    // mixture-of-experts layer): `<module>.weight` is count x outFeatures x inFeatures (packed).
    static Linear loadStacked(const WeightStore& store, const std::string& module, std::size_t index,
                              std::size_t count, std::size_t outFeatures, std::size_t inFeatures,
                              const QuantizationConfig& quantization);

    [[nodiscard]] std::size_t outFeatures() const noexcept { return out_; }
    [[nodiscard]] std::size_t inFeatures() const noexcept { return in_; }
    [[nodiscard]] bool quantized() const noexcept { return quantized_.has_value(); }
    [[nodiscard]] const QuantizedMatrix* quantizedMatrix() const noexcept {
        return quantized_ ? &*quantized_ : nullptr;
    }
    // Bytes read from memory per product with one vector.
    [[nodiscard]] std::size_t weightBytes() const noexcept;
    // Matrix-vector products with the input rounded to int8 per block (4-bit weights, with the int8
    // kernels of `isa` on this processor: AVX2 and up; otherwise nothing changes): several times
    // the speed of fp32, within about 0.6 % of its output RMS. Off by default. Enabling copies the
    // weights into decode tiles, split over the pool, and drops the file's pages of the matrix from
    // resident memory: the tiles are then its only copy, which every product reads. The kernels are
    // chosen here, once. Throws std::bad_alloc when their memory is missing.
    void setInt8Decode(bool enabled, ThreadPool& pool, Isa isa = bestIsa());
    // Whether setInt8Decode(true, ..., isa) would make decode tiles of this matrix.
    [[nodiscard]] bool takesDecodeTiles(Isa isa) const noexcept;
    // Turns int8 decoding from `tiles` on: tiles packed from this matrix elsewhere (a model's
    // background build), with the kernels of `isa` (as takesDecodeTiles(isa) allows), then drops
    // the file's pages as setInt8Decode does. Safe while other threads run products with this
    // matrix: each product reads the tiles or the file's layout, whichever its input was prepared
    // for. Not while another thread calls a setter.
    void adoptDecodeTiles(std::shared_ptr<const TiledQ4Matrix> tiles, Isa isa);
    // Drops the pages of the mapped file this quantised matrix lies in from resident memory (they
    // stay readable, paged in again when read): again after products that were reading them when
    // the tiles came may have paged some in.
    void releaseFilePages() const noexcept;
    [[nodiscard]] bool int8Decode() const noexcept { return tiles_.get() != nullptr; }
    // Matrix-vector products with the input rounded to int8 as above, read from the file's own
    // layout: no copy and no load time, at less speed than the tiles. For matrices a token reads
    // rarely (routed experts). Ignored where `isa`, the processor or the matrix does not allow it,
    // and while decode tiles are in use.
    void setInt8DecodeInPlace(bool enabled, Isa isa = bestIsa()) noexcept;
    [[nodiscard]] bool int8DecodeInPlace() const noexcept { return int8InPlace_ && !int8Decode(); }
    // The int8 kernels the matrix-vector products use (none unless int8 decoding is on).
    [[nodiscard]] Int8Kernels int8Kernels() const noexcept {
        return int8Decode() || int8InPlace_ ? int8Kernels_ : Int8Kernels::none;
    }
    // Prompt products with int8 activations (matMul) meet the input in two integer passes: the
    // input rounded to int8, then what the rounding left, rounded again (about 16 bits of each
    // value, at twice the integer work). For products whose error the model amplifies. Off by
    // default.
    void setFinePromptInput(bool enabled) noexcept { finePrompt_ = enabled; }
    [[nodiscard]] bool finePromptInput() const noexcept { return finePrompt_; }
    // Whether an input prepared for `other` serves this matrix too (so it is prepared once).
    [[nodiscard]] bool sharesPreparedInput(const Linear& other) const noexcept;

    // y = W x (+ bias). `warmNext` is handed to the pool's job (see ThreadPool::parallelFor).
    void matVec(const float* x, float* y, ThreadPool& pool, Isa isa,
                std::span<const ThreadPool::WarmRange> warmNext = {}) const;
    // Several products with one input in a single parallel job (fewer hand-offs per decoded token).
    // report(begin, end), when set, is told from inside the job that rows [begin, end) of the
    // products' outputs taken one after another are final, bias included.
    using ReportProduced = std::function<void(std::size_t begin, std::size_t end)>;
    static void matVecMany(std::span<const Linear* const> linears, const float* x,
                           std::span<float* const> outputs, ThreadPool& pool, Isa isa,
                           std::span<const ThreadPool::WarmRange> warmNext = {},
                           const ReportProduced& report = {});
    // The first bytes each of the pool's active threads reads when a product job over `linears`
    // (pieces of kDecodeGrain rows) starts now: their rows one after another (matVecMany), or side
    // by side, every piece taking the same rows of each (sideBySide). At most 256 KiB a thread, in
    // at most ThreadPool::kWarmRanges ranges; empty unless they all decode in int8 (from tiles or
    // from the file's layout).
    static std::vector<ThreadPool::WarmRange> firstReads(std::span<const Linear* const> linears,
                                                         bool sideBySide, const ThreadPool& pool);
    // The pieces of a product for callers that split the rows themselves: prepare the input once,
    // then compute rows [begin, end) of y (bias included).
    [[nodiscard]] PreparedVector prepare(const float* x, Isa isa) const;
    void matVecRange(const float* x, const PreparedVector& prepared, float* y, std::size_t begin,
                     std::size_t end, Isa isa) const;
    // The input of a product with x, prepared while x is computed: runs produce(report), the job
    // that computes x, where report(begin, end) says x[begin, end) is final (from any thread, each
    // value once). With int8Decode() each group of values is quantised there, on the thread that
    // completes it (see TiledInputBuilder), instead of in a serial pass after the job; otherwise x
    // is prepared after it. produce must not call this again on the calling thread.
    [[nodiscard]] PreparedVector
    prepareWhileProducing(const float* x, Isa isa,
                          const std::function<void(const ReportProduced&)>& produce) const;
    // y = W x (+ bias) from an input prepared beforehand, as matVec.
    void matVec(const float* x, const PreparedVector& prepared, float* y, ThreadPool& pool, Isa isa,
                std::span<const ThreadPool::WarmRange> warmNext = {}) const;
    // Y[m x out] = X[m x in] W^T (+ bias). With int8Activations (and int8 kernels for `isa` that
    // take W's codes: AVX2 up to 7 bits, the VNNI sets any), a quantised W meets X rounded to int8
    // per block of at most 64 values, outliers kept exact, in an integer product: several times
    // faster, within about 0.6 % of the output RMS. A dense W meeting many rows on AVX2 takes the
    // blocked kernels (kernels/gemm/BlockedGemm.h), which widen each weight once per block of rows.
    // `warmNext` serves the one-row product as in matVec.
    void matMul(const float* x, std::size_t m, float* y, ThreadPool& pool, Isa isa,
                bool int8Activations = false, std::span<const ThreadPool::WarmRange> warmNext = {}) const;
    // Row `index` of W (an embedding lookup).
    void row(std::size_t index, float* out, Isa isa) const;

private:
    // The bytes the int8 decode of rows [first, last) streams through first.
    [[nodiscard]] std::pair<const std::byte*, std::size_t> decodeRowsMemory(std::size_t first,
                                                                            std::size_t last) const noexcept;
    static Linear loadSlice(const WeightStore& store, const std::string& module,
                            std::optional<std::pair<std::size_t, std::size_t>> slice, std::size_t outFeatures,
                            std::size_t inFeatures, const QuantizationConfig& quantization,
                            DenseStorage storage = DenseStorage::fp32Copy);
    // Rows [begin, end) of a dense W as fp32: in place for the fp32 copy, else widened into `tile`.
    const float* denseRows(std::size_t begin, std::size_t end, std::vector<float>& tile) const;
    // Values [first, first + count) of a dense W, row-major, as fp32.
    void denseValues(std::size_t first, std::size_t count, float* out) const;
    void addBias(float* y, std::size_t m, ThreadPool& pool) const;
    static void runMany(std::span<const Linear* const> linears, const float* x,
                        std::span<const PreparedVector> prepared, std::span<float* const> outputs,
                        ThreadPool& pool, Isa isa, std::span<const ThreadPool::WarmRange> warmNext,
                        const ReportProduced& report);
    void matVecRows(const float* x, const PreparedVector& prepared, float* y, std::size_t begin,
                    std::size_t end, Isa isa) const;

    const WeightStore* store_ = nullptr;
    std::size_t out_ = 0;
    std::size_t in_ = 0;
    // Decode tiles that may appear while products run: readers see none or whole ones.
    class PublishedTiles {
    public:
        PublishedTiles() = default;
        // Copies are for a Linear being built, never while tiles are published.
        PublishedTiles(const PublishedTiles& other) : owner_(other.owner_), tiles_(owner_.get()) {}
        PublishedTiles& operator=(const PublishedTiles& other) {
            owner_ = other.owner_;
            tiles_.store(owner_.get(), std::memory_order_release);
            return *this;
        }
        ~PublishedTiles() = default;

        [[nodiscard]] const TiledQ4Matrix* get() const noexcept {
            return tiles_.load(std::memory_order_acquire);
        }
        void publish(std::shared_ptr<const TiledQ4Matrix> tiles) noexcept {
            owner_ = std::move(tiles);
            tiles_.store(owner_.get(), std::memory_order_release);
        }

    private:
        std::shared_ptr<const TiledQ4Matrix> owner_;
        std::atomic<const TiledQ4Matrix*> tiles_{nullptr};
    };

    std::optional<QuantizedMatrix> quantized_;
    PublishedTiles tiles_; // set while int8 decoding from tiles
    std::vector<float> dense_;
    std::span<const std::byte> stored_; // a 16-bit dense W read in place (DenseStorage::asStored)
    DType storedType_ = DType::F32;
    std::vector<float> bias_;
    bool int8InPlace_ = false;
    Int8Kernels int8Kernels_ = Int8Kernels::none;
    bool finePrompt_ = false;
};

// Reads a float vector tensor of exactly `size` elements (norm weights) as fp32.
std::vector<float> loadVector(const WeightStore& store, const std::string& name, std::size_t size);

// Makes OpenBLAS run each call on the calling thread; the engine's pool does the splitting.
void useSingleThreadedBlas();

} // namespace kelvor::toolkit
