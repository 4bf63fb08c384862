#pragma once

#include <cstddef>
#include <vector>

namespace kelvor::toolkit {

// Keys and values of every layer for the tokens a session has fed to its model, in fp32.
// Layout per layer: [kvHead][position][headDim], so one head's keys are one contiguous matrix.
class KVCache {
public:
    KVCache(std::size_t layerCount, std::size_t kvHeadCount, std::size_t headDim, std::size_t maxTokens);

    [[nodiscard]] std::size_t length() const noexcept { return length_; }
    [[nodiscard]] std::size_t layerCount() const noexcept { return layers_.size(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] std::size_t maxTokens() const noexcept { return maxTokens_; }
    [[nodiscard]] std::size_t kvHeadCount() const noexcept { return kvHeads_; }
    [[nodiscard]] std::size_t headDim() const noexcept { return headDim_; }

    // Makes room for `count` more tokens; throws ToolkitError beyond maxTokens.
    void reserveAppend(std::size_t count);
    // Marks `count` appended tokens (whose keys and values the model has written) as held.
    void commitAppend(std::size_t count);
    // Keeps only the first `length` tokens, for reuse of a common prefix.
    void truncate(std::size_t length);
    void clear() noexcept { length_ = 0; }

    [[nodiscard]] float* keys(std::size_t layer, std::size_t kvHead) noexcept {
        return layers_[layer].keys.data() + kvHead * capacity_ * headDim_;
    }
    [[nodiscard]] float* values(std::size_t layer, std::size_t kvHead) noexcept {
        return layers_[layer].values.data() + kvHead * capacity_ * headDim_;
    }
    [[nodiscard]] std::size_t bytes() const noexcept;

private:
    struct Layer {
        std::vector<float> keys;
        std::vector<float> values;
    };
    std::vector<Layer> layers_;
    std::size_t kvHeads_;
    std::size_t headDim_;
    std::size_t maxTokens_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};

} // namespace kelvor::toolkit
