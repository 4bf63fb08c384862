#pragma once

#include "toolkit/Sampler.h"
#include "toolkit/Session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace kelvor::toolkit {

struct GenerationSettings {
    std::size_t maxTokens = 256;
    SamplingSettings sampling;
    // Absent: the model's eos_token_id values.
    std::optional<std::vector<std::int32_t>> stopTokens;
    std::size_t prefillStep = 512;
};

enum class FinishReason { stopToken, maxTokens, cancelled, rejected };

struct GenerationResult {
    std::vector<std::int32_t> tokens; // generated tokens, a final stop token included
    FinishReason finish = FinishReason::maxTokens;
    std::size_t reusedPrefix = 0;    // prompt tokens the session's cache already held
    std::size_t prefilledTokens = 0; // prompt tokens fed in this call
};

// Called with each generated token but a stop token; returning false stops generation.
using TokenCallback = std::function<bool(std::int32_t)>;

// Continues the session with `prompt`: reuses the longest cached prefix, feeds the rest in steps of
// settings.prefillStep, then decodes token by token. Afterwards the session holds the prompt and
// every generated token but the last, which was never fed (a stop token, or the token that reached
// maxTokens). `stop` is checked between prompt steps, between the layers of each, and before each
// token: a cancelled prefill returns within a layer's time, with the steps fed before it kept in the
// session (Session::append).
GenerationResult generate(Session& session, std::span<const std::int32_t> prompt,
                          const GenerationSettings& settings, const TokenCallback& onToken = {},
                          const std::stop_token& stop = {});

} // namespace kelvor::toolkit
