#include "toolkit/Linear.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/gemm/BlockedGemm.h"
#include "toolkit/kernels/int8/Int8MatMul.h"
#include "toolkit/kernels/int8/Int8MatVec.h"

#include <algorithm>
#include <array>
#include <cblas.h>
#include <cstring>
#include <memory>
#include <mutex>

namespace kelvor::toolkit {

namespace {

constexpr std::size_t kTileRows = 64;
// Rows of input from which a dense prompt product takes the blocked kernels (fewer meet each weight
// too rarely to pay for packing it).
constexpr std::size_t kBlockedMinRows = 64;

bool isFloatType(DType type) {
    return type == DType::F32 || type == DType::F16 || type == DType::BF16;
}

std::vector<float> toFloats(const TensorView& view) {
    std::vector<float> values(view.elementCount());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = loadAsFloat(view.bytes.data(), view.dtype, i);
    }
    return values;
}

void requireShape(const TensorView& view, const std::string& name, const std::vector<std::size_t>& shape) {
    if (view.shape != shape) {
        throw ToolkitError("tensor '" + name + "' has shape " + shapeText(view.shape) + ", expected " +
                           shapeText(shape));
    }
}

std::optional<QuantSpec> specFor(const WeightStore& store, const std::string& module,
                                 const QuantizationConfig& quantization) {
    if (const auto it = quantization.overrides.find(module); it != quantization.overrides.end()) {
        return it->second;
    }
    if (store.find(module + ".scales") != nullptr) {
        if (!quantization.defaults) {
            throw ToolkitError("module '" + module + "' is quantised but config.json has no quantization");
        }
        return quantization.defaults;
    }
    return std::nullopt;
}

// A decoded token prepares a few inputs per layer: the calling thread reuses those no longer held
// anywhere rather than allocating and zeroing new ones every time.
template <class Input> std::shared_ptr<Input> recycledInput() {
    thread_local std::array<std::shared_ptr<Input>, 4> recycled;
    const auto free = std::find_if(recycled.begin(), recycled.end(),
                                   [](const auto& input) { return !input || input.use_count() == 1; });
    auto input = free != recycled.end() && *free ? *free : std::make_shared<Input>();
    if (free != recycled.end()) {
        *free = input;
    }
    return input;
}

} // namespace

void useSingleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

std::vector<float> loadVector(const WeightStore& store, const std::string& name, std::size_t size) {
    const auto& view = store.require(name);
    if (!isFloatType(view.dtype)) {
        throw ToolkitError("tensor '" + name + "' is not a float tensor");
    }
    requireShape(view, name, {size});
    return toFloats(view);
}

Linear Linear::load(const WeightStore& store, const std::string& module, std::size_t outFeatures,
                    std::size_t inFeatures, const QuantizationConfig& quantization, DenseStorage storage) {
    return loadSlice(store, module, std::nullopt, outFeatures, inFeatures, quantization, storage);
}

Linear Linear::loadStacked(const WeightStore& store, const std::string& module, std::size_t index,
                           std::size_t count, std::size_t outFeatures, std::size_t inFeatures,
                           const QuantizationConfig& quantization) {
    if (index >= count) {
        throw ToolkitError("module '" + module + "' has no matrix " + std::to_string(index));
    }
    return loadSlice(store, module, std::pair{index, count}, outFeatures, inFeatures, quantization);
}

Linear Linear::loadSlice(const WeightStore& store, const std::string& module,
                         std::optional<std::pair<std::size_t, std::size_t>> slice, std::size_t outFeatures,
                         std::size_t inFeatures, const QuantizationConfig& quantization,
                         DenseStorage storage) {
    Linear linear;
    linear.store_ = &store;
    linear.out_ = outFeatures;
    linear.in_ = inFeatures;
    // A stacked tensor has a leading axis of `count` matrices; this Linear reads matrix `index` of it.
    const auto shapeOf = [&](std::vector<std::size_t> shape) {
        if (slice) {
            shape.insert(shape.begin(), slice->second);
        }
        return shape;
    };
    const auto sliceOf = [&](const TensorView& view) {
        if (!slice) {
            return view.bytes;
        }
        const std::size_t size = view.bytes.size() / slice->second;
        return view.bytes.subspan(slice->first * size, size);
    };
    const std::string weightName = module + ".weight";
    const auto& weight = store.require(weightName);
    if (const auto spec = specFor(store, module, quantization)) {
        if (inFeatures % static_cast<std::size_t>(spec->groupSize) != 0) {
            throw ToolkitError("module '" + module +
                               "' has an input size that is not a multiple of its group size");
        }
        if (weight.dtype != DType::U32) {
            throw ToolkitError("quantised tensor '" + weightName + "' is not U32");
        }
        requireShape(weight, weightName, shapeOf({outFeatures, packedWordsPerRow(inFeatures, spec->bits)}));
        const auto& scales = store.require(module + ".scales");
        const auto& biases = store.require(module + ".biases");
        const auto groupShape =
            shapeOf({outFeatures, inFeatures / static_cast<std::size_t>(spec->groupSize)});
        requireShape(scales, module + ".scales", groupShape);
        requireShape(biases, module + ".biases", groupShape);
        if (!isFloatType(scales.dtype) || scales.dtype != biases.dtype) {
            throw ToolkitError("scales and biases of '" + module + "' must share one float dtype");
        }
        QuantizedMatrix matrix;
        matrix.rows = outFeatures;
        matrix.cols = inFeatures;
        matrix.bits = spec->bits;
        matrix.groupSize = spec->groupSize;
        matrix.codes = sliceOf(weight).data();
        matrix.rowBytes = packedWordsPerRow(inFeatures, spec->bits) * 4;
        matrix.scales = sliceOf(scales).data();
        matrix.biases = sliceOf(biases).data();
        matrix.scaleType = scales.dtype;
        linear.quantized_ = matrix;
    } else {
        if (!isFloatType(weight.dtype)) {
            throw ToolkitError("tensor '" + weightName + "' is neither quantised nor a float tensor");
        }
        requireShape(weight, weightName, shapeOf({outFeatures, inFeatures}));
        const auto bytes = sliceOf(weight);
        if (storage == DenseStorage::asStored &&
            (weight.dtype == DType::BF16 || weight.dtype == DType::F16)) {
            linear.stored_ = bytes;
            linear.storedType_ = weight.dtype;
        } else {
            linear.dense_.resize(outFeatures * inFeatures);
            for (std::size_t i = 0; i < linear.dense_.size(); ++i) {
                linear.dense_[i] = loadAsFloat(bytes.data(), weight.dtype, i);
            }
        }
    }
    if (store.find(module + ".bias") != nullptr) {
        if (slice) {
            throw ToolkitError("stacked module '" + module + "' with a bias is not supported");
        }
        linear.bias_ = loadVector(store, module + ".bias", outFeatures);
    }
    return linear;
}

std::size_t Linear::weightBytes() const noexcept {
    if (!quantized_) {
        return stored_.empty() ? dense_.size() * sizeof(float) : stored_.size();
    }
    const auto& m = *quantized_;
    return m.rows * m.rowBytes + 2 * m.rows * m.groupsPerRow() * dtypeSize(m.scaleType);
}

bool Linear::sharesPreparedInput(const Linear& other) const noexcept {
    const TiledQ4Matrix* tiles = tiles_.get();
    const TiledQ4Matrix* otherTiles = other.tiles_.get();
    if (tiles == nullptr && otherTiles == nullptr && int8InPlace_ && other.int8InPlace_) {
        return in_ == other.in_ && quantized_->groupSize == other.quantized_->groupSize;
    }
    return tiles != nullptr && otherTiles != nullptr && in_ == other.in_ &&
           tiles->groupSize() == otherTiles->groupSize();
}

void Linear::setInt8DecodeInPlace(bool enabled, Isa isa) noexcept {
    const Int8Kernels kernels = int8KernelsFor(isa);
    int8InPlace_ = enabled && kernels != Int8Kernels::none && quantized_ && int8MatVecSupports(*quantized_);
    if (int8InPlace_ && !int8Decode()) {
        int8Kernels_ = kernels;
    }
}

bool Linear::takesDecodeTiles(Isa isa) const noexcept {
    return int8KernelsFor(isa) != Int8Kernels::none && quantized_ && TiledQ4Matrix::supports(*quantized_);
}

void Linear::setInt8Decode(bool enabled, ThreadPool& pool, Isa isa) {
    if (enabled && takesDecodeTiles(isa)) {
        if (!int8Decode()) {
            adoptDecodeTiles(TiledQ4Matrix::pack(*quantized_, pool), isa);
        }
    } else {
        tiles_.publish(nullptr);
    }
}

void Linear::adoptDecodeTiles(std::shared_ptr<const TiledQ4Matrix> tiles, Isa isa) {
    const auto& m = *quantized_;
    if (!takesDecodeTiles(isa) || !tiles || tiles->rows() != m.rows || tiles->cols() != m.cols ||
        tiles->groupSize() != static_cast<std::size_t>(m.groupSize)) {
        throw ToolkitError("decode tiles that do not fit their matrix");
    }
    // Products reading the file's layout meanwhile use the same kernels: written only when new,
    // before the tiles are published.
    if (const Int8Kernels kernels = int8KernelsFor(isa); int8Kernels_ != kernels) {
        int8Kernels_ = kernels;
    }
    tiles_.publish(std::move(tiles));
    releaseFilePages();
}

void Linear::releaseFilePages() const noexcept {
    if (!quantized_) {
        return;
    }
    const auto& m = *quantized_;
    const std::size_t groupBytes = m.rows * m.groupsPerRow() * dtypeSize(m.scaleType);
    store_->releasePages({m.codes, m.rows * m.rowBytes});
    store_->releasePages({m.scales, groupBytes});
    store_->releasePages({m.biases, groupBytes});
}

void Linear::matVecRows(const float* x, const PreparedVector& prepared, float* y, std::size_t begin,
                        std::size_t end, Isa isa) const {
    if (prepared.int8) {
        // Prepared for tiles, which therefore exist (they are never taken away while products run).
        tiledMatVec(*tiles_.get(), *prepared.int8, y + begin, begin, end, int8Kernels_);
    } else if (prepared.int8InPlace) {
        int8MatVec(*quantized_, *prepared.int8InPlace, y + begin, begin, end, int8Kernels_);
    } else if (quantized_) {
        quantizedMatVec(*quantized_, prepared, isa, y + begin, begin, end);
    } else {
        thread_local std::vector<float> tile;
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(end - begin), static_cast<int>(in_), 1.0f,
                    denseRows(begin, end, tile), static_cast<int>(in_), x, 1, 0.0f, y + begin, 1);
    }
}

const float* Linear::denseRows(std::size_t begin, std::size_t end, std::vector<float>& tile) const {
    if (stored_.empty()) {
        return dense_.data() + begin * in_;
    }
    tile.resize((end - begin) * in_);
    denseValues(begin * in_, tile.size(), tile.data());
    return tile.data();
}

void Linear::denseValues(std::size_t first, std::size_t count, float* out) const {
    if (stored_.empty()) {
        std::copy_n(dense_.data() + first, count, out);
        return;
    }
    // A file's tensor need not start on an even byte: each half is copied out, not cast to.
    const std::byte* halves = stored_.data() + first * 2;
    const auto half = [halves](std::size_t i) {
        std::uint16_t bits;
        std::memcpy(&bits, halves + i * 2, 2);
        return bits;
    };
    if (storedType_ == DType::BF16) {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = bf16ToFloat(half(i));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = f16ToFloat(half(i));
        }
    }
}

PreparedVector Linear::prepare(const float* x, Isa isa) const {
    PreparedVector prepared;
    if (const TiledQ4Matrix* tiles = tiles_.get()) {
        auto input = recycledInput<TiledQ4Input>();
        prepareTiledInput(x, in_, tiles->groupSize(), *input);
        prepared.int8 = std::move(input);
    } else if (int8InPlace_) {
        auto input = recycledInput<Int8VectorInput>();
        prepareInt8Vector(x, in_, static_cast<std::size_t>(quantized_->groupSize), *input);
        prepared.int8InPlace = std::move(input);
    } else if (quantized_) {
        prepareVector(*quantized_, x, isa, prepared);
    }
    return prepared;
}

PreparedVector
Linear::prepareWhileProducing(const float* x, Isa isa,
                              const std::function<void(const ReportProduced&)>& produce) const {
    const TiledQ4Matrix* tiles = tiles_.get();
    if (tiles == nullptr) {
        produce([](std::size_t, std::size_t) {});
        return prepare(x, isa);
    }
    // The caller's; the producing threads reach it through the reference.
    thread_local TiledInputBuilder builderOfCaller;
    auto& builder = builderOfCaller;
    auto input = recycledInput<TiledQ4Input>();
    builder.start(x, in_, tiles->groupSize(), *input);
    produce([&](std::size_t begin, std::size_t end) { builder.produced(begin, end); });
    builder.finish();
    PreparedVector prepared;
    prepared.int8 = std::move(input);
    return prepared;
}

void Linear::matVecRange(const float* x, const PreparedVector& prepared, float* y, std::size_t begin,
                         std::size_t end, Isa isa) const {
    useSingleThreadedBlas();
    matVecRows(x, prepared, y, begin, end, isa);
    for (std::size_t i = begin; i < std::min(end, bias_.size()); ++i) {
        y[i] += bias_[i];
    }
}

void Linear::matVec(const float* x, float* y, ThreadPool& pool, Isa isa,
                    std::span<const ThreadPool::WarmRange> warmNext) const {
    const Linear* self[] = {this};
    float* outputs[] = {y};
    matVecMany(self, x, outputs, pool, isa, warmNext);
}

std::vector<ThreadPool::WarmRange> Linear::firstReads(std::span<const Linear* const> linears, bool sideBySide,
                                                      const ThreadPool& pool) {
    // Enough to cover a thread's wait between jobs, well inside its second-level cache.
    constexpr std::size_t kWarmBytes = 256 * 1024;
    std::vector<ThreadPool::WarmRange> ranges;
    const auto int8 = [](const Linear* l) { return l->int8Decode() || l->int8DecodeInPlace(); };
    if (linears.empty() || linears.size() > ThreadPool::kWarmRanges ||
        !std::all_of(linears.begin(), linears.end(), int8)) {
        return ranges;
    }
    std::size_t count = 0;
    for (const auto* linear : linears) {
        count = sideBySide ? linear->out_ : count + linear->out_;
    }
    const std::size_t threads = pool.activeThreads();
    ranges.resize(threads * ThreadPool::kWarmRanges);
    // Side by side, every matrix gets its part of the budget; one after another, the first ones
    // take what they need.
    const std::size_t perMatrix = sideBySide ? kWarmBytes / linears.size() : kWarmBytes;
    for (std::size_t slot = 0; slot < threads; ++slot) {
        const auto [begin, end] = pool.firstShare(count, kDecodeGrain, slot);
        std::size_t budget = kWarmBytes;
        std::size_t offset = 0; // of this matrix's rows among the job's items
        for (std::size_t i = 0; i < linears.size(); ++i) {
            const std::size_t rows = linears[i]->out_;
            const std::size_t first = std::clamp(begin, offset, offset + rows) - offset;
            const std::size_t last = std::clamp(end, offset, offset + rows) - offset;
            offset += sideBySide ? 0 : rows;
            if (first < last) {
                const auto [data, bytes] = linears[i]->decodeRowsMemory(first, last);
                const std::size_t take = std::min({bytes, perMatrix, budget});
                ranges[slot * ThreadPool::kWarmRanges + i] = {data, take};
                budget -= take;
            }
        }
    }
    return ranges;
}

std::pair<const std::byte*, std::size_t> Linear::decodeRowsMemory(std::size_t first,
                                                                  std::size_t last) const noexcept {
    if (const TiledQ4Matrix* tiles = tiles_.get()) {
        return tiles->rowsMemory(first, last);
    }
    // The codes alone: the scales beside them are an eighth as much and come in with the stream.
    return {quantized_->codes + first * quantized_->rowBytes, (last - first) * quantized_->rowBytes};
}

void Linear::matVecMany(std::span<const Linear* const> linears, const float* x,
                        std::span<float* const> outputs, ThreadPool& pool, Isa isa,
                        std::span<const ThreadPool::WarmRange> warmNext, const ReportProduced& report) {
    std::vector<PreparedVector> prepared(linears.size());
    for (std::size_t i = 0; i < linears.size(); ++i) {
        // Products of one input with matrices of the same layout (query, key, value) share its
        // int8 form.
        prepared[i] = i > 0 && linears[i]->sharesPreparedInput(*linears[i - 1]) ? prepared[i - 1]
                                                                                : linears[i]->prepare(x, isa);
    }
    runMany(linears, x, prepared, outputs, pool, isa, warmNext, report);
}

void Linear::matVec(const float* x, const PreparedVector& prepared, float* y, ThreadPool& pool, Isa isa,
                    std::span<const ThreadPool::WarmRange> warmNext) const {
    const Linear* self[] = {this};
    float* outputs[] = {y};
    runMany(self, x, std::span(&prepared, 1), outputs, pool, isa, warmNext, {});
}

void Linear::runMany(std::span<const Linear* const> linears, const float* x,
                     std::span<const PreparedVector> prepared, std::span<float* const> outputs,
                     ThreadPool& pool, Isa isa, std::span<const ThreadPool::WarmRange> warmNext,
                     const ReportProduced& report) {
    useSingleThreadedBlas();
    std::vector<std::size_t> offsets(linears.size() + 1, 0);
    for (std::size_t i = 0; i < linears.size(); ++i) {
        offsets[i + 1] = offsets[i] + linears[i]->out_;
    }
    pool.parallelFor(
        offsets.back(),
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = 0; i < linears.size(); ++i) {
                const std::size_t from = std::max(begin, offsets[i]);
                const std::size_t to = std::min(end, offsets[i + 1]);
                if (from < to) {
                    linears[i]->matVecRange(x, prepared[i], outputs[i], from - offsets[i], to - offsets[i],
                                            isa);
                }
            }
            if (report) {
                report(begin, end);
            }
        },
        kDecodeGrain, warmNext);
}

void Linear::matMul(const float* x, std::size_t m, float* y, ThreadPool& pool, Isa isa, bool int8Activations,
                    std::span<const ThreadPool::WarmRange> warmNext) const {
    if (m == 1) {
        matVec(x, y, pool, isa, warmNext);
        return;
    }
    const Int8Kernels kernels = int8KernelsFor(isa);
    if (int8Activations && quantized_ && int8MatMulSupports(*quantized_, kernels)) {
        // The caller's own scratch; workers reach it through the reference (a thread_local named in
        // the lambda would be each worker's own).
        thread_local QuantizedActivations scratch;
        thread_local QuantizedActivations residualScratch;
        QuantizedActivations& activations = scratch;
        QuantizedActivations* const residual = finePrompt_ ? &residualScratch : nullptr;
        const auto groupSize = static_cast<std::size_t>(quantized_->groupSize);
        prepareActivations(m, in_, groupSize, activations);
        if (residual != nullptr) {
            prepareActivations(m, in_, groupSize, *residual);
        }
        pool.parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
            quantizeActivationRows(x, begin, end, activations);
            if (residual != nullptr) {
                quantizeResidualRows(x, begin, end, activations, *residual);
            }
        });
        const TiledQ4Matrix* tiles = tiles_.get();
        pool.parallelFor(
            out_,
            [&](std::size_t begin, std::size_t end, std::size_t) {
                if (tiles != nullptr) {
                    int8MatMul(*tiles, activations, begin, end, y, out_, kernels, residual);
                } else {
                    int8MatMul(*quantized_, activations, begin, end, y, out_, kernels, residual);
                }
            },
            32);
        addBias(y, m, pool);
        return;
    }
    if (!quantized_ && m >= kBlockedMinRows && blockedKernelsServe(isa)) {
        // Each weight is widened and packed once per block of rows it meets, not once per tile.
        blockedMatMul(
            x, m, in_, out_, in_,
            [this](std::size_t row, std::size_t first, std::size_t count, float* values) {
                denseValues(row * in_ + first, count, values);
            },
            y, out_, pool);
        addBias(y, m, pool);
        return;
    }
    useSingleThreadedBlas();
    const auto ldy = static_cast<int>(out_);
    const auto k = static_cast<int>(in_);
    const TiledQ4Matrix* tiles = tiles_.get();
    pool.parallelFor(
        out_,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            thread_local std::vector<float> tile;
            for (std::size_t r = begin; r < end; r += kTileRows) {
                const std::size_t rows = std::min(kTileRows, end - r);
                const float* weights = nullptr;
                if (tiles != nullptr) {
                    // The file's pages of a tiled matrix were let go: its tiles are read instead.
                    tile.resize(rows * in_);
                    for (std::size_t j = 0; j < rows; ++j) {
                        tiles->dequantizeRow(r + j, tile.data() + j * in_);
                    }
                    weights = tile.data();
                } else if (quantized_) {
                    tile.resize(rows * in_);
                    dequantizeRows(*quantized_, isa, r, r + rows, tile.data());
                    weights = tile.data();
                } else {
                    weights = denseRows(r, r + rows, tile);
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m),
                            static_cast<int>(rows), k, 1.0f, x, k, weights, k, 0.0f, y + r, ldy);
            }
        },
        kTileRows);
    addBias(y, m, pool);
}

void Linear::addBias(float* y, std::size_t m, ThreadPool& pool) const {
    if (bias_.empty()) {
        return;
    }
    pool.parallelFor(
        m,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t t = begin; t < end; ++t) {
                for (std::size_t i = 0; i < out_; ++i) {
                    y[t * out_ + i] += bias_[i];
                }
            }
        },
        std::max<std::size_t>(1, 4096 / std::max<std::size_t>(1, out_)));
}

void Linear::row(std::size_t index, float* out, Isa isa) const {
    if (index >= out_) {
        throw ToolkitError("row " + std::to_string(index) + " is outside a table of " + std::to_string(out_));
    }
    if (quantized_) {
        dequantizeRows(*quantized_, isa, index, index + 1, out);
    } else {
        std::vector<float> tile;
        std::copy_n(denseRows(index, index + 1, tile), in_, out);
    }
}

} // namespace kelvor::toolkit
