#include "toolkit/Session.h"

#include "runtime/CancelledError.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>

namespace kelvor::toolkit {

Session::Session(std::shared_ptr<const LanguageModel> model)
    : model_(model ? std::move(model) : throw ToolkitError("a session needs a model")),
      cache_(model_->makeCache()) {}

const std::vector<float>* Session::append(std::span<const std::int32_t> tokens, std::size_t step,
                                          const std::stop_token& stop) {
    if (tokens.empty()) {
        throw ToolkitError("nothing to feed");
    }
    step = std::max<std::size_t>(1, step);
    for (std::size_t offset = 0; offset < tokens.size(); offset += step) {
        if (stop.stop_requested()) {
            return nullptr;
        }
        const auto piece = tokens.subspan(offset, std::min(step, tokens.size() - offset));
        ForwardOptions options;
        // Only the last piece's logits are wanted.
        options.logits = offset + piece.size() == tokens.size();
        options.stop = stop;
        // A recurrent state may have taken part of a failed piece: start over rather than keep it.
        const auto dropPiece = [this] {
            if (cache_.rewindable()) {
                cache_.truncate(tokens_.size());
            } else {
                reset();
            }
        };
        try {
            model_->forwardInto(piece, cache_, options, result_);
        } catch (const CancelledError&) {
            dropPiece();
            if (stop.stop_requested()) {
                return nullptr; // stopped between two layers of the piece
            }
            throw;
        } catch (...) {
            dropPiece();
            throw;
        }
        tokens_.insert(tokens_.end(), piece.begin(), piece.end());
    }
    return &result_.logits;
}

void Session::truncate(std::size_t length) {
    if (length > tokens_.size()) {
        throw ToolkitError("cannot truncate a session of " + std::to_string(tokens_.size()) + " tokens to " +
                           std::to_string(length));
    }
    cache_.truncate(length);
    tokens_.resize(length);
}

void Session::reset() noexcept {
    cache_.clear();
    tokens_.clear();
}

std::size_t Session::commonPrefix(std::span<const std::int32_t> prompt) const noexcept {
    const auto mismatch = std::mismatch(tokens_.begin(), tokens_.end(), prompt.begin(), prompt.end());
    return static_cast<std::size_t>(mismatch.first - tokens_.begin());
}

std::vector<float> embedTokens(const LanguageModel& model, std::span<const std::int32_t> tokens) {
    if (tokens.empty()) {
        throw ToolkitError("cannot embed an empty token list");
    }
    auto cache = model.makeCache();
    ForwardOptions options;
    options.logits = false;
    options.allHidden = true;
    const std::size_t width = model.config().hiddenSize;
    std::vector<double> sum(width, 0.0);
    ForwardResult result;
    constexpr std::size_t kStep = 512;
    for (std::size_t offset = 0; offset < tokens.size(); offset += kStep) {
        const auto piece = tokens.subspan(offset, std::min(kStep, tokens.size() - offset));
        model.forwardInto(piece, cache, options, result);
        for (std::size_t row = 0; row < piece.size(); ++row) {
            for (std::size_t i = 0; i < width; ++i) {
                sum[i] += result.hidden[row * width + i];
            }
        }
    }
    // Mean over every position, then division by the L2 norm plus 1e-8 (an all-zero mean stays zero).
    double norm = 0.0;
    for (double& value : sum) {
        value /= static_cast<double>(tokens.size());
        norm += value * value;
    }
    const double divisor = std::sqrt(norm) + 1e-8;
    std::vector<float> vector(width);
    for (std::size_t i = 0; i < width; ++i) {
        vector[i] = static_cast<float>(sum[i] / divisor);
    }
    return vector;
}

} // namespace kelvor::toolkit
