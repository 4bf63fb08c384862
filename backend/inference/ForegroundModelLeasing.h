#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvor {

// Keeps a chat model loaded and counted as in use while foreground work runs.
// The chat side asks whether its backend also implements this interface
// (dynamic_cast) before using it.
class ForegroundModelLeasing {
public:
    virtual ~ForegroundModelLeasing() = default;

    // Runs `body` while the heavy (or light) chat model is leased; returns its
    // value or rethrows its error.
    template <class F> std::invoke_result_t<F> withLeasedChatModel(bool heavy, F&& body) {
        using Result = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<Result>) {
            runWithLeasedChatModel(heavy, [&] { std::invoke(std::forward<F>(body)); });
        } else {
            static_assert(!std::is_reference_v<Result>, "the body returns a value");
            std::optional<Result> result;
            runWithLeasedChatModel(heavy, [&] { result.emplace(std::invoke(std::forward<F>(body))); });
            return std::move(*result);
        }
    }

protected:
    // The lease around a type-erased body. Without a lease of its own an
    // implementation runs the body directly.
    virtual void runWithLeasedChatModel(bool heavy, const std::function<void()>& body) {
        (void)heavy;
        body();
    }
};

} // namespace kelvor
