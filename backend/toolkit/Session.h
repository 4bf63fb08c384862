#pragma once

#include "toolkit/KVCache.h"
#include "toolkit/LanguageModel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace kelvor::toolkit {

// One conversation's state on a model: its key-value cache and the tokens it holds.
// The session keeps its model alive; the cache belongs to the session alone.
class Session {
public:
    explicit Session(std::shared_ptr<const LanguageModel> model);

    [[nodiscard]] const LanguageModel& model() const noexcept { return *model_; }
    [[nodiscard]] const std::shared_ptr<const LanguageModel>& sharedModel() const noexcept { return model_; }
    [[nodiscard]] std::span<const std::int32_t> tokens() const noexcept { return tokens_; }
    [[nodiscard]] std::size_t length() const noexcept { return tokens_.size(); }
    [[nodiscard]] const KVCache& cache() const noexcept { return cache_; }

    // Feeds tokens in steps of at most `step` and returns the logits after the last one
    // (valid until the next call). `stop` is checked before each step and between the layers of
    // one: once it is requested the call returns nullptr, keeping the steps already fed (a reusable
    // prefix; none for a model with recurrent state stopped inside a step, which starts over).
    const std::vector<float>* append(std::span<const std::int32_t> tokens, std::size_t step,
                                     const std::stop_token& stop);
    // The same without cancellation.
    const std::vector<float>& append(std::span<const std::int32_t> tokens, std::size_t step = 512) {
        return *append(tokens, step, std::stop_token{});
    }
    // Keeps the first `length` tokens (a reusable prefix). A cache with recurrent state accepts only
    // 0 and the current length (ToolkitError otherwise).
    void truncate(std::size_t length);
    void reset() noexcept;
    // How many leading tokens of `prompt` the cache already holds.
    [[nodiscard]] std::size_t commonPrefix(std::span<const std::int32_t> prompt) const noexcept;

private:
    std::shared_ptr<const LanguageModel> model_;
    KVCache cache_;
    std::vector<std::int32_t> tokens_;
    ForwardResult result_;
};

// The text embedding: the final normalised hidden states of every position, averaged, then divided by
// their L2 norm plus 1e-8.
std::vector<float> embedTokens(const LanguageModel& model, std::span<const std::int32_t> tokens);

} // namespace kelvor::toolkit
