#pragma once

#include <cstddef>
#include <cstdint>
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

// How a cache stores keys and values.
enum class KVCacheStorage {
    f32,  // exact; one contiguous matrix per head (keys() / values() give it)
    bf16, // half the memory, the precision the models were trained in
    q4,   // 4-bit affine codes in groups of 64 with an fp32 scale and bias per group
};

// Keys and values of every layer for the tokens a session has fed to its model.
// f32: per layer [kvHead][position][headDim] in one block grown in bounded steps. bf16 and q4:
// per layer and head, blocks of kChunkTokens positions added as the cache grows and never moved,
// so growth copies nothing and wastes at most one block. Not thread-safe; one session owns it.
// A hybrid model attaches its recurrent state; such a cache only grows or is cleared.
class KVCache {
public:
    static constexpr std::size_t kChunkTokens = 256;
    static constexpr std::size_t kQuantGroup = 64;

    KVCache(std::size_t layerCount, std::size_t kvHeadCount, std::size_t headDim, std::size_t maxTokens,
            KVCacheStorage storage = KVCacheStorage::f32);

    // The storage a model loaded for `wanted` uses: 4 bits need head sizes in whole
    // groups, so other heads fall back to bf16.
    [[nodiscard]] static KVCacheStorage storageFor(KVCacheStorage wanted, std::size_t headDim) noexcept {
        return wanted == KVCacheStorage::q4 && headDim % kQuantGroup != 0 ? KVCacheStorage::bf16 : wanted;
    }

    [[nodiscard]] std::size_t length() const noexcept { return length_; }
    [[nodiscard]] std::size_t layerCount() const noexcept { return layers_.size(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] std::size_t maxTokens() const noexcept { return maxTokens_; }
    [[nodiscard]] std::size_t kvHeadCount() const noexcept { return kvHeads_; }
    [[nodiscard]] std::size_t headDim() const noexcept { return headDim_; }
    [[nodiscard]] KVCacheStorage storage() const noexcept { return storage_; }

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

    // Stores one position's key and value of a head (within the reserved room), in any storage.
    // Writes to distinct heads may run on several threads at once.
    void write(std::size_t layer, std::size_t kvHead, std::size_t position, const float* key,
               const float* value);
    // Reads positions [begin, end) of a head's keys or values as fp32 rows of headDim.
    void readKeys(std::size_t layer, std::size_t kvHead, std::size_t begin, std::size_t end,
                  float* out) const;
    void readValues(std::size_t layer, std::size_t kvHead, std::size_t begin, std::size_t end,
                    float* out) const;

    // The fp32 matrices of an f32 cache (capacity rows of headDim); nullptr for other storage.
    [[nodiscard]] float* keys(std::size_t layer, std::size_t kvHead) noexcept;
    [[nodiscard]] float* values(std::size_t layer, std::size_t kvHead) noexcept;
    [[nodiscard]] const float* keys(std::size_t layer, std::size_t kvHead) const noexcept;
    [[nodiscard]] const float* values(std::size_t layer, std::size_t kvHead) const noexcept;

    // The encoded vectors of a bf16 or q4 cache's head for positions from chunk * kChunkTokens
    // (those reserved, at most kChunkTokens), vectorBytes() apart; nullptr for f32. A q4 vector
    // holds its codes two to a byte (even index in the low nibble), then an fp32 scale and an fp32
    // bias per group of kQuantGroup: value = code * scale + bias.
    [[nodiscard]] const std::byte* keyChunk(std::size_t layer, std::size_t kvHead,
                                            std::size_t chunk) const noexcept;
    [[nodiscard]] const std::byte* valueChunk(std::size_t layer, std::size_t kvHead,
                                              std::size_t chunk) const noexcept;

    // Bytes of one encoded key or value vector.
    [[nodiscard]] std::size_t vectorBytes() const noexcept;
    // Memory held now, and per cached token.
    [[nodiscard]] std::size_t bytes() const noexcept;
    [[nodiscard]] std::size_t bytesPerToken() const noexcept;

private:
    struct Layer {
        std::vector<float> keys; // f32 only
        std::vector<float> values;
        // bf16 / q4: per head, blocks of kChunkTokens encoded vectors.
        std::vector<std::vector<std::vector<std::byte>>> keyChunks;
        std::vector<std::vector<std::vector<std::byte>>> valueChunks;
    };

    void encode(const float* source, std::byte* target) const noexcept;
    void decode(const std::byte* source, float* target) const noexcept;
    void read(const std::vector<std::vector<std::byte>>& chunks, std::size_t begin, std::size_t end,
              float* out) const;

    std::vector<Layer> layers_;
    std::size_t kvHeads_;
    std::size_t headDim_;
    std::size_t maxTokens_;
    KVCacheStorage storage_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::unique_ptr<RecurrentState> recurrent_;
};

} // namespace kelvor::toolkit
