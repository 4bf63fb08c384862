#include "toolkit/KVCache.h"

#include "toolkit/DType.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kelvor::toolkit {

namespace {

// An f32 cache grows by at most this many positions at a time (doubling would hold up to twice
// the memory a long conversation needs).
constexpr std::size_t kF32Step = 1024;

} // namespace

KVCache::KVCache(std::size_t layerCount, std::size_t kvHeadCount, std::size_t headDim, std::size_t maxTokens,
                 KVCacheStorage storage)
    : layers_(layerCount),
      kvHeads_(kvHeadCount),
      headDim_(headDim),
      maxTokens_(maxTokens),
      storage_(storage) {
    if (storage_ == KVCacheStorage::q4 && headDim_ % kQuantGroup != 0) {
        throw ToolkitError("a 4-bit cache needs a head size that is a multiple of " +
                           std::to_string(kQuantGroup));
    }
    for (auto& layer : layers_) {
        layer.keyChunks.resize(storage_ == KVCacheStorage::f32 ? 0 : kvHeads_);
        layer.valueChunks.resize(storage_ == KVCacheStorage::f32 ? 0 : kvHeads_);
    }
}

std::size_t KVCache::vectorBytes() const noexcept {
    switch (storage_) {
    case KVCacheStorage::f32:
        return headDim_ * sizeof(float);
    case KVCacheStorage::bf16:
        return headDim_ * 2;
    case KVCacheStorage::q4:
        return headDim_ / 2 + 2 * sizeof(float) * (headDim_ / kQuantGroup);
    }
    return 0;
}

void KVCache::reserveAppend(std::size_t count) {
    const std::size_t needed = length_ + count;
    if (needed > maxTokens_) {
        throw ToolkitError("context of " + std::to_string(needed) + " tokens exceeds the model's limit of " +
                           std::to_string(maxTokens_));
    }
    if (needed <= capacity_) {
        return;
    }
    if (storage_ != KVCacheStorage::f32) {
        const std::size_t chunks = (needed + kChunkTokens - 1) / kChunkTokens;
        for (auto& layer : layers_) {
            for (auto* perHead : {&layer.keyChunks, &layer.valueChunks}) {
                for (auto& head : *perHead) {
                    while (head.size() < chunks) {
                        head.emplace_back(kChunkTokens * vectorBytes());
                    }
                }
            }
        }
        capacity_ = chunks * kChunkTokens;
        return;
    }
    const std::size_t grown = std::min(
        maxTokens_, std::max(needed, capacity_ + std::min(std::max(capacity_, std::size_t{256}), kF32Step)));
    for (auto& layer : layers_) {
        for (auto* table : {&layer.keys, &layer.values}) {
            std::vector<float> bigger(kvHeads_ * grown * headDim_);
            for (std::size_t h = 0; h < kvHeads_; ++h) {
                std::copy_n(table->data() + h * capacity_ * headDim_, length_ * headDim_,
                            bigger.data() + h * grown * headDim_);
            }
            *table = std::move(bigger);
        }
    }
    capacity_ = grown;
}

void KVCache::commitAppend(std::size_t count) {
    if (length_ + count > capacity_) {
        throw ToolkitError("cache append beyond its reserved room");
    }
    length_ += count;
}

void KVCache::truncate(std::size_t length) {
    if (length > length_) {
        throw ToolkitError("cannot truncate a cache of " + std::to_string(length_) + " tokens to " +
                           std::to_string(length));
    }
    if (recurrent_ && length != length_) {
        if (length != 0) {
            throw ToolkitError("a cache with recurrent state cannot be rewound to " + std::to_string(length) +
                               " tokens");
        }
        recurrent_->reset();
    }
    length_ = length;
}

void KVCache::clear() noexcept {
    length_ = 0;
    if (recurrent_) {
        recurrent_->reset();
    }
}

float* KVCache::keys(std::size_t layer, std::size_t kvHead) noexcept {
    return storage_ == KVCacheStorage::f32 ? layers_[layer].keys.data() + kvHead * capacity_ * headDim_
                                           : nullptr;
}

float* KVCache::values(std::size_t layer, std::size_t kvHead) noexcept {
    return storage_ == KVCacheStorage::f32 ? layers_[layer].values.data() + kvHead * capacity_ * headDim_
                                           : nullptr;
}

const float* KVCache::keys(std::size_t layer, std::size_t kvHead) const noexcept {
    return const_cast<KVCache*>(this)->keys(layer, kvHead);
}

const float* KVCache::values(std::size_t layer, std::size_t kvHead) const noexcept {
    return const_cast<KVCache*>(this)->values(layer, kvHead);
}

void KVCache::encode(const float* source, std::byte* target) const noexcept {
    if (storage_ == KVCacheStorage::bf16) {
        for (std::size_t i = 0; i < headDim_; ++i) {
            const std::uint16_t bits = floatToBf16(source[i]);
            std::memcpy(target + 2 * i, &bits, 2);
        }
        return;
    }
    // q4: codes (two per byte, even index in the low nibble), then the scales, then the biases.
    const std::size_t groups = headDim_ / kQuantGroup;
    auto* codes = reinterpret_cast<std::uint8_t*>(target);
    std::byte* scales = target + headDim_ / 2;
    std::byte* biases = scales + groups * sizeof(float);
    for (std::size_t g = 0; g < groups; ++g) {
        const float* group = source + g * kQuantGroup;
        const auto [low, high] = std::minmax_element(group, group + kQuantGroup);
        const float scale = (*high - *low) / 15.0f;
        const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
        for (std::size_t i = 0; i < kQuantGroup; i += 2) {
            const auto a = static_cast<std::uint8_t>(
                std::clamp(std::nearbyint((group[i] - *low) * inverse), 0.0f, 15.0f));
            const auto b = static_cast<std::uint8_t>(
                std::clamp(std::nearbyint((group[i + 1] - *low) * inverse), 0.0f, 15.0f));
            codes[(g * kQuantGroup + i) / 2] = static_cast<std::uint8_t>(a | (b << 4));
        }
        std::memcpy(scales + g * sizeof(float), &scale, sizeof(float));
        std::memcpy(biases + g * sizeof(float), &*low, sizeof(float));
    }
}

void KVCache::decode(const std::byte* source, float* target) const noexcept {
    if (storage_ == KVCacheStorage::bf16) {
        for (std::size_t i = 0; i < headDim_; ++i) {
            std::uint16_t bits;
            std::memcpy(&bits, source + 2 * i, 2);
            target[i] = bf16ToFloat(bits);
        }
        return;
    }
    const std::size_t groups = headDim_ / kQuantGroup;
    const auto* codes = reinterpret_cast<const std::uint8_t*>(source);
    const std::byte* scales = source + headDim_ / 2;
    const std::byte* biases = scales + groups * sizeof(float);
    for (std::size_t g = 0; g < groups; ++g) {
        float scale;
        float bias;
        std::memcpy(&scale, scales + g * sizeof(float), sizeof(float));
        std::memcpy(&bias, biases + g * sizeof(float), sizeof(float));
        for (std::size_t i = 0; i < kQuantGroup; i += 2) {
            const std::uint8_t pair = codes[(g * kQuantGroup + i) / 2];
            target[g * kQuantGroup + i] = static_cast<float>(pair & 0x0F) * scale + bias;
            target[g * kQuantGroup + i + 1] = static_cast<float>(pair >> 4) * scale + bias;
        }
    }
}

void KVCache::write(std::size_t layer, std::size_t kvHead, std::size_t position, const float* key,
                    const float* value) {
    if (position >= capacity_) {
        throw ToolkitError("cache write beyond its reserved room");
    }
    if (storage_ == KVCacheStorage::f32) {
        std::copy_n(key, headDim_, keys(layer, kvHead) + position * headDim_);
        std::copy_n(value, headDim_, values(layer, kvHead) + position * headDim_);
        return;
    }
    const std::size_t chunk = position / kChunkTokens;
    const std::size_t offset = (position % kChunkTokens) * vectorBytes();
    encode(key, layers_[layer].keyChunks[kvHead][chunk].data() + offset);
    encode(value, layers_[layer].valueChunks[kvHead][chunk].data() + offset);
}

void KVCache::read(const std::vector<std::vector<std::byte>>& chunks, std::size_t begin, std::size_t end,
                   float* out) const {
    const std::size_t size = vectorBytes();
    for (std::size_t p = begin; p < end; ++p) {
        decode(chunks[p / kChunkTokens].data() + (p % kChunkTokens) * size, out + (p - begin) * headDim_);
    }
}

void KVCache::readKeys(std::size_t layer, std::size_t kvHead, std::size_t begin, std::size_t end,
                       float* out) const {
    if (storage_ == KVCacheStorage::f32) {
        std::copy(keys(layer, kvHead) + begin * headDim_, keys(layer, kvHead) + end * headDim_, out);
        return;
    }
    read(layers_[layer].keyChunks[kvHead], begin, end, out);
}

void KVCache::readValues(std::size_t layer, std::size_t kvHead, std::size_t begin, std::size_t end,
                         float* out) const {
    if (storage_ == KVCacheStorage::f32) {
        std::copy(values(layer, kvHead) + begin * headDim_, values(layer, kvHead) + end * headDim_, out);
        return;
    }
    read(layers_[layer].valueChunks[kvHead], begin, end, out);
}

const std::byte* KVCache::keyChunk(std::size_t layer, std::size_t kvHead, std::size_t chunk) const noexcept {
    return storage_ == KVCacheStorage::f32 ? nullptr : layers_[layer].keyChunks[kvHead][chunk].data();
}

const std::byte* KVCache::valueChunk(std::size_t layer, std::size_t kvHead,
                                     std::size_t chunk) const noexcept {
    return storage_ == KVCacheStorage::f32 ? nullptr : layers_[layer].valueChunks[kvHead][chunk].data();
}

std::size_t KVCache::bytesPerToken() const noexcept {
    return layers_.size() * 2 * kvHeads_ * vectorBytes();
}

std::size_t KVCache::bytes() const noexcept {
    return capacity_ * bytesPerToken() + (recurrent_ ? recurrent_->bytes() : 0);
}

} // namespace kelvor::toolkit
