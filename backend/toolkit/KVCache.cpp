#include "toolkit/KVCache.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <string>

namespace kelvor::toolkit {

KVCache::KVCache(std::size_t layerCount, std::size_t kvHeadCount, std::size_t headDim, std::size_t maxTokens)
    : layers_(layerCount), kvHeads_(kvHeadCount), headDim_(headDim), maxTokens_(maxTokens) {}

void KVCache::reserveAppend(std::size_t count) {
    const std::size_t needed = length_ + count;
    if (needed > maxTokens_) {
        throw ToolkitError("context of " + std::to_string(needed) + " tokens exceeds the model's limit of " +
                           std::to_string(maxTokens_));
    }
    if (needed <= capacity_) {
        return;
    }
    const std::size_t grown = std::min(maxTokens_, std::max({needed, capacity_ * 2, std::size_t{256}}));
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

std::size_t KVCache::bytes() const noexcept {
    return layers_.size() * 2 * kvHeads_ * capacity_ * headDim_ * sizeof(float) +
           (recurrent_ ? recurrent_->bytes() : 0);
}

} // namespace kelvor::toolkit
