#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kelvor::toolkit {

// What a model keeps per sequence beside keys and values, such as the convolution and recurrent
// states of linear-attention layers. It summarises every token fed so far, so it cannot be rewound.
class RecurrentState {
public:
    virtual ~RecurrentState() = default;
    virtual void reset() noexcept = 0;
    [[nodiscard]] virtual std::size_t bytes() const noexcept = 0;
};

// Keys and values of every layer for the tokens a session has fed to its model, in fp32.
// Layout per layer: [kvHead][position][headDim], so one head's keys are one contiguous matrix.
// A hybrid model attaches its recurrent state; such a cache only grows or is cleared.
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
    // Keeps only the first `length` tokens, for reuse of a common prefix. With a recurrent state
    // only 0 (which clears it) and the current length are allowed; anything else throws ToolkitError.
    void truncate(std::size_t length);
    void clear() noexcept;

    void attachRecurrentState(std::unique_ptr<RecurrentState> state) noexcept {
        recurrent_ = std::move(state);
    }
    [[nodiscard]] RecurrentState* recurrentState() noexcept { return recurrent_.get(); }
    // Whether truncate accepts any shorter length.
    [[nodiscard]] bool rewindable() const noexcept { return recurrent_ == nullptr; }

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
    std::unique_ptr<RecurrentState> recurrent_;
};

} // namespace kelvor::toolkit
