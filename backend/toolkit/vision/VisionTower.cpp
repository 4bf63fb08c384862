#include "toolkit/vision/VisionTower.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <cstring>

namespace kelvor::toolkit {

namespace {

// Query rows per attention piece: the scores of a piece stay in cache-sized memory.
constexpr std::size_t kQueryBlock = 128;
constexpr float kNormEps = 1e-6f;

std::vector<float> floatsOf(const TensorView& view) {
    if (view.dtype != DType::F32 && view.dtype != DType::F16 && view.dtype != DType::BF16) {
        throw ToolkitError("a vision tensor is not a float tensor");
    }
    std::vector<float> values(view.elementCount());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = loadAsFloat(view.bytes.data(), view.dtype, i);
    }
    return values;
}

std::vector<std::byte> bytesOf(const std::vector<float>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void layerNorm(const float* x, const float* weight, const float* bias, float* out, std::size_t n) {
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mean += x[i];
    }
    mean /= static_cast<double>(n);
    double variance = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        variance += d * d;
    }
    variance /= static_cast<double>(n);
    const double inverse = 1.0 / std::sqrt(variance + kNormEps);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>((x[i] - mean) * inverse) * weight[i] + bias[i];
    }
}

float geluTanh(float x) {
    constexpr float k = 0.7978845608028654f; // sqrt(2 / pi)
    return 0.5f * x * (1.0f + std::tanh(k * (x + 0.044715f * x * x * x)));
}

float geluExact(float x) {
    return 0.5f * x * (1.0f + std::erf(x * 0.7071067811865476f));
}

} // namespace

VisionTower::VisionTower(VisionConfig config, WeightStore weights, const QuantizationConfig& quantization,
                         std::shared_ptr<ThreadPool> pool, Isa isa)
    : config_(std::move(config)), weights_(std::move(weights)), pool_(std::move(pool)), isa_(isa) {
    if (!pool_) {
        throw ToolkitError("the vision tower needs a thread pool");
    }
    const auto& c = config_;
    const auto& prep = c.preprocessing;
    const std::string prefix = kPrefix;
    const std::size_t hidden = c.hiddenSize;
    const std::size_t p = prep.patchSize;
    const std::size_t frames = prep.temporalPatchSize;
    // The convolution's weight (out, time, y, x, channel) laid out as rows over (channel, time, y, x),
    // so that embedding every patch is one product.
    const std::string conv = prefix + "patch_embed.proj";
    const auto& convView = weights_.require(conv + ".weight");
    if (convView.shape != std::vector<std::size_t>{hidden, frames, p, p, 3}) {
        throw ToolkitError("tensor '" + conv + ".weight' has shape " + shapeText(convView.shape) +
                           ", expected out x time x y x x x channel");
    }
    const auto convWeight = floatsOf(convView);
    std::vector<float> flat(convWeight.size());
    const std::size_t values = prep.patchValues();
    for (std::size_t o = 0; o < hidden; ++o) {
        for (std::size_t t = 0; t < frames; ++t) {
            for (std::size_t y = 0; y < p; ++y) {
                for (std::size_t x = 0; x < p; ++x) {
                    for (std::size_t ch = 0; ch < 3; ++ch) {
                        flat[o * values + ((ch * frames + t) * p + y) * p + x] =
                            convWeight[o * values + ((t * p + y) * p + x) * 3 + ch];
                    }
                }
            }
        }
    }
    const std::string flatName = prefix + "patch_embed.product";
    weights_.addOwned(flatName + ".weight", DType::F32, {hidden, values}, bytesOf(flat));
    if (const auto* bias = weights_.find(conv + ".bias")) {
        weights_.addOwned(flatName + ".bias", DType::F32, bias->shape, bytesOf(floatsOf(*bias)));
    }
    patchEmbed_ = Linear::load(weights_, flatName, hidden, values, quantization);
    positionTable_ = Linear::load(weights_, prefix + "pos_embed", c.positionEmbeddings, hidden, quantization);
    // The blocks' and mergers' products meet every patch at once: their 16-bit weights stay where the
    // checkpoint holds them, widened a tile at a time, instead of an fp32 copy of twice the size.
    const auto load = [&](const std::string& module, std::size_t rows, std::size_t columns) {
        return Linear::load(weights_, module, rows, columns, quantization, Linear::DenseStorage::asStored);
    };
    blocks_.reserve(c.depth);
    for (std::size_t i = 0; i < c.depth; ++i) {
        const std::string base = prefix + "blocks." + std::to_string(i) + ".";
        blocks_.push_back(Block{
            loadVector(weights_, base + "norm1.weight", hidden),
            loadVector(weights_, base + "norm1.bias", hidden),
            loadVector(weights_, base + "norm2.weight", hidden),
            loadVector(weights_, base + "norm2.bias", hidden),
            load(base + "attn.qkv", 3 * hidden, hidden),
            load(base + "attn.proj", hidden, hidden),
            load(base + "mlp.linear_fc1", c.intermediateSize, hidden),
            load(base + "mlp.linear_fc2", hidden, c.intermediateSize),
        });
    }
    merger_ = loadMerger(prefix + "merger", false, quantization);
    for (std::size_t i = 0; i < c.deepstackIndexes.size(); ++i) {
        deepstackMergers_.push_back(
            loadMerger(prefix + "deepstack_merger_list." + std::to_string(i), true, quantization));
    }
}

VisionTower::Merger VisionTower::loadMerger(const std::string& module, bool normAfterShuffle,
                                            const QuantizationConfig& quantization) const {
    const std::size_t merge = config_.preprocessing.mergeSize;
    const std::size_t wide = config_.hiddenSize * merge * merge;
    const std::size_t normWidth = normAfterShuffle ? wide : config_.hiddenSize;
    return Merger{
        loadVector(weights_, module + ".norm.weight", normWidth),
        loadVector(weights_, module + ".norm.bias", normWidth),
        Linear::load(weights_, module + ".linear_fc1", wide, wide, quantization,
                     Linear::DenseStorage::asStored),
        Linear::load(weights_, module + ".linear_fc2", config_.outHiddenSize, wide, quantization,
                     Linear::DenseStorage::asStored),
        normAfterShuffle,
    };
}

std::vector<float> VisionTower::positionEmbeddings(std::size_t rows, std::size_t columns) const {
    // Bilinear over the square table, its corners on the grid's corners, then in merge-block order.
    const std::size_t side = config_.positionSide();
    const std::size_t hidden = config_.hiddenSize;
    const std::size_t merge = config_.preprocessing.mergeSize;
    const auto coordinate = [side](std::size_t i, std::size_t count) {
        return count == 1
                   ? 0.0
                   : static_cast<double>(i) * static_cast<double>(side - 1) / static_cast<double>(count - 1);
    };
    std::vector<float> table(side * side * hidden);
    for (std::size_t r = 0; r < side * side; ++r) {
        positionTable_.row(r, table.data() + r * hidden, isa_);
    }
    std::vector<float> out(rows * columns * hidden);
    std::size_t index = 0;
    for (std::size_t blockRow = 0; blockRow < rows / merge; ++blockRow) {
        for (std::size_t blockColumn = 0; blockColumn < columns / merge; ++blockColumn) {
            for (std::size_t innerRow = 0; innerRow < merge; ++innerRow) {
                for (std::size_t innerColumn = 0; innerColumn < merge; ++innerColumn, ++index) {
                    const double y = coordinate(blockRow * merge + innerRow, rows);
                    const double x = coordinate(blockColumn * merge + innerColumn, columns);
                    const auto y0 = static_cast<std::size_t>(y);
                    const auto x0 = static_cast<std::size_t>(x);
                    const std::size_t y1 = std::min(y0 + 1, side - 1);
                    const std::size_t x1 = std::min(x0 + 1, side - 1);
                    const double dy = y - static_cast<double>(y0);
                    const double dx = x - static_cast<double>(x0);
                    const std::pair<std::size_t, double> corners[] = {
                        {y0 * side + x0, (1 - dy) * (1 - dx)},
                        {y0 * side + x1, (1 - dy) * dx},
                        {y1 * side + x0, dy * (1 - dx)},
                        {y1 * side + x1, dy * dx},
                    };
                    float* target = out.data() + index * hidden;
                    for (std::size_t i = 0; i < hidden; ++i) {
                        double sum = 0.0;
                        for (const auto& [at, weight] : corners) {
                            sum += weight * table[at * hidden + i];
                        }
                        target[i] = static_cast<float>(sum);
                    }
                }
            }
        }
    }
    return out;
}

std::vector<float> VisionTower::rotaryAngles(std::size_t rows, std::size_t columns) const {
    // headDim / 4 frequencies turned by the patch's row, then the same by its column.
    const std::size_t quarter = config_.headDim() / 4;
    const std::size_t half = 2 * quarter;
    const std::size_t merge = config_.preprocessing.mergeSize;
    std::vector<double> inverse(quarter);
    for (std::size_t i = 0; i < quarter; ++i) {
        inverse[i] = 1.0 / std::pow(10000.0, static_cast<double>(2 * i) / static_cast<double>(half));
    }
    std::vector<float> angles(rows * columns * half);
    std::size_t index = 0;
    for (std::size_t blockRow = 0; blockRow < rows / merge; ++blockRow) {
        for (std::size_t blockColumn = 0; blockColumn < columns / merge; ++blockColumn) {
            for (std::size_t innerRow = 0; innerRow < merge; ++innerRow) {
                for (std::size_t innerColumn = 0; innerColumn < merge; ++innerColumn, ++index) {
                    const auto row = static_cast<double>(blockRow * merge + innerRow);
                    const auto column = static_cast<double>(blockColumn * merge + innerColumn);
                    float* target = angles.data() + index * half;
                    for (std::size_t i = 0; i < quarter; ++i) {
                        target[i] = static_cast<float>(row * inverse[i]);
                        target[quarter + i] = static_cast<float>(column * inverse[i]);
                    }
                }
            }
        }
    }
    return angles;
}

void VisionTower::attention(const Block& block, const float* normed, std::size_t n,
                            const std::vector<float>& angles, float* out) const {
    const std::size_t hidden = config_.hiddenSize;
    const std::size_t heads = config_.headCount;
    const std::size_t d = config_.headDim();
    const std::size_t half = d / 2;
    std::vector<float> qkv(n * 3 * hidden);
    block.qkv.matMul(normed, n, qkv.data(), *pool_, isa_);
    // Per head, contiguous: queries (rotated, pre-scaled), keys (rotated) and values.
    std::vector<float> q(heads * n * d), k(heads * n * d), v(heads * n * d);
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    pool_->parallelFor(n, [&](std::size_t begin, std::size_t end, std::size_t) {
        std::vector<float> cosines(half), sines(half);
        for (std::size_t t = begin; t < end; ++t) {
            for (std::size_t i = 0; i < half; ++i) {
                const double angle = angles[t * half + i];
                cosines[i] = static_cast<float>(std::cos(angle));
                sines[i] = static_cast<float>(std::sin(angle));
            }
            const float* row = qkv.data() + t * 3 * hidden;
            for (std::size_t h = 0; h < heads; ++h) {
                float* qh = q.data() + (h * n + t) * d;
                float* kh = k.data() + (h * n + t) * d;
                std::copy_n(row + h * d, d, qh);
                std::copy_n(row + hidden + h * d, d, kh);
                std::copy_n(row + 2 * hidden + h * d, d, v.data() + (h * n + t) * d);
                applyRope(qh, d, cosines.data(), sines.data());
                applyRope(kh, d, cosines.data(), sines.data());
                for (std::size_t i = 0; i < d; ++i) {
                    qh[i] *= scale;
                }
            }
        }
    });
    useSingleThreadedBlas();
    const std::size_t blocksPerHead = (n + kQueryBlock - 1) / kQueryBlock;
    std::vector<float> attended(n * hidden);
    pool_->parallelFor(heads * blocksPerHead, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> scores;
        scores.resize(kQueryBlock * n);
        for (std::size_t piece = begin; piece < end; ++piece) {
            const std::size_t h = piece / blocksPerHead;
            const std::size_t first = (piece % blocksPerHead) * kQueryBlock;
            const std::size_t rows = std::min(kQueryBlock, n - first);
            const auto ni = static_cast<int>(n);
            const auto di = static_cast<int>(d);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), ni, di, 1.0f,
                        q.data() + (h * n + first) * d, di, k.data() + h * n * d, di, 0.0f, scores.data(),
                        ni);
            for (std::size_t r = 0; r < rows; ++r) {
                softmaxInPlace(scores.data() + r * n, n);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), di, ni, 1.0f,
                        scores.data(), ni, v.data() + h * n * d, di, 0.0f,
                        attended.data() + first * hidden + h * d, static_cast<int>(hidden));
        }
    });
    block.proj.matMul(attended.data(), n, out, *pool_, isa_);
}

std::vector<float> VisionTower::mergeBlocks(const Merger& merger, const float* x, std::size_t n) const {
    const std::size_t hidden = config_.hiddenSize;
    const std::size_t group = config_.preprocessing.mergeSize * config_.preprocessing.mergeSize;
    const std::size_t wide = hidden * group;
    const std::size_t tokens = n / group;
    // Consecutive patches of merge-block order form one block: a row of `wide` values.
    std::vector<float> normed(n * hidden);
    pool_->parallelFor(tokens, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            if (merger.normAfterShuffle) {
                layerNorm(x + t * wide, merger.normWeight.data(), merger.normBias.data(),
                          normed.data() + t * wide, wide);
            } else {
                for (std::size_t i = 0; i < group; ++i) {
                    const std::size_t at = t * wide + i * hidden;
                    layerNorm(x + at, merger.normWeight.data(), merger.normBias.data(), normed.data() + at,
                              hidden);
                }
            }
        }
    });
    std::vector<float> inner(tokens * wide);
    merger.fc1.matMul(normed.data(), tokens, inner.data(), *pool_, isa_);
    pool_->parallelFor(
        inner.size(),
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                inner[i] = geluExact(inner[i]);
            }
        },
        4096);
    std::vector<float> out(tokens * config_.outHiddenSize);
    merger.fc2.matMul(inner.data(), tokens, out.data(), *pool_, isa_);
    return out;
}

ImageFeatures VisionTower::forward(const PatchedImage& image, VisionTrace* trace) const {
    return *forwardUntil(image, trace, {});
}

std::optional<ImageFeatures> VisionTower::forward(const PatchedImage& image,
                                                  const std::stop_token& stop) const {
    return forwardUntil(image, nullptr, stop);
}

std::optional<ImageFeatures> VisionTower::forwardUntil(const PatchedImage& image, VisionTrace* trace,
                                                       const std::stop_token& stop) const {
    const auto& c = config_;
    const std::size_t merge = c.preprocessing.mergeSize;
    const std::size_t n = image.patchCount();
    if (n == 0 || image.gridRows % merge != 0 || image.gridColumns % merge != 0 ||
        image.patches.size() != n * c.preprocessing.patchValues()) {
        throw ToolkitError("the image's patches do not form a grid of whole merged blocks");
    }
    const std::size_t hidden = c.hiddenSize;
    std::vector<float> x(n * hidden);
    patchEmbed_.matMul(image.patches.data(), n, x.data(), *pool_, isa_);
    if (trace != nullptr) {
        trace->patchEmbedding = x;
    }
    const auto positions = positionEmbeddings(image.gridRows, image.gridColumns);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += positions[i];
    }
    const auto angles = rotaryAngles(image.gridRows, image.gridColumns);
    if (trace != nullptr) {
        trace->withPositions = x;
        trace->rotaryAngles = angles;
        trace->blockOutputs.clear();
    }
    ImageFeatures features;
    features.gridRows = image.gridRows / merge;
    features.gridColumns = image.gridColumns / merge;
    features.deepstack.resize(c.deepstackIndexes.size());
    std::vector<float> normed(n * hidden);
    std::vector<float> delta(n * hidden);
    std::vector<float> inner(n * c.intermediateSize);
    const auto perPatch = [&](const auto& step) {
        pool_->parallelFor(n, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t t = begin; t < end; ++t) {
                step(t);
            }
        });
    };
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (stop.stop_requested()) {
            return std::nullopt; // a block takes a fraction of a second: a stop is seen promptly
        }
        const Block& block = blocks_[b];
        perPatch([&](std::size_t t) {
            layerNorm(x.data() + t * hidden, block.norm1Weight.data(), block.norm1Bias.data(),
                      normed.data() + t * hidden, hidden);
        });
        attention(block, normed.data(), n, angles, delta.data());
        perPatch([&](std::size_t t) {
            for (std::size_t i = t * hidden; i < (t + 1) * hidden; ++i) {
                x[i] += delta[i];
            }
            layerNorm(x.data() + t * hidden, block.norm2Weight.data(), block.norm2Bias.data(),
                      normed.data() + t * hidden, hidden);
        });
        block.fc1.matMul(normed.data(), n, inner.data(), *pool_, isa_);
        const std::size_t width = c.intermediateSize;
        perPatch([&](std::size_t t) {
            for (std::size_t i = t * width; i < (t + 1) * width; ++i) {
                inner[i] = geluTanh(inner[i]);
            }
        });
        block.fc2.matMul(inner.data(), n, delta.data(), *pool_, isa_);
        perPatch([&](std::size_t t) {
            for (std::size_t i = t * hidden; i < (t + 1) * hidden; ++i) {
                x[i] += delta[i];
            }
        });
        if (trace != nullptr) {
            trace->blockOutputs.push_back(x);
        }
        for (std::size_t j = 0; j < c.deepstackIndexes.size(); ++j) {
            if (c.deepstackIndexes[j] == b) {
                features.deepstack[j] = mergeBlocks(deepstackMergers_[j], x.data(), n);
            }
        }
    }
    features.embeddings = mergeBlocks(merger_, x.data(), n);
    return features;
}

} // namespace kelvor::toolkit
