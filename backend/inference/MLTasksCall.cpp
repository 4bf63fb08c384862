#include "inference/LLMBackend.h"
#include "inference/MLTasksDetail.h"
#include "runtime/CancelledError.h"

namespace kelvor::mltasks_detail {

namespace {

// One user message to the heavy model, no tools; every other option is the backend's default.
GenerationOptions taskOptions(const std::string& prompt, double temperature, std::int64_t maxTokens) {
    GenerationOptions options;
    options.messages = {ChatMessage::user(prompt)};
    options.temperature = temperature;
    options.maxTokens = maxTokens;
    options.useHeavy = true;
    return options;
}

} // namespace

void rethrowIfCancelled() {
    try {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // Any other failure is the caller's to handle.
    }
}

std::string generateContent(LLMBackend& backend, const std::string& prompt, double temperature,
                            std::int64_t maxTokens, std::stop_token stop) {
    return backend.generate(taskOptions(prompt, temperature, maxTokens), stop).content.value_or("");
}

void streamContent(LLMBackend& backend, const std::string& prompt, double temperature, std::int64_t maxTokens,
                   const std::function<void(const std::string&)>& onPiece, std::stop_token stop) {
    auto stream = backend.streamGenerate(taskOptions(prompt, temperature, maxTokens));
    while (true) {
        if (stop.stop_requested()) {
            stream.cancel();
            throw CancelledError();
        }
        auto piece = stream.next(stop);
        if (!piece) {
            return;
        }
        onPiece(*piece);
    }
}

std::optional<std::string> generateOrLog(LLMBackend& backend, std::string_view taskName,
                                         const std::string& prompt, double temperature,
                                         std::int64_t maxTokens, std::stop_token stop) {
    try {
        return generateContent(backend, prompt, temperature, maxTokens, std::move(stop));
    } catch (...) {
        rethrowIfCancelled();
        logTaskFailed(taskName);
        return std::nullopt;
    }
}

std::string generateOrLogAndRethrow(LLMBackend& backend, std::string_view taskName, const std::string& prompt,
                                    double temperature, std::int64_t maxTokens, std::stop_token stop) {
    try {
        return generateContent(backend, prompt, temperature, maxTokens, std::move(stop));
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        logTaskFailed(taskName);
        throw;
    }
}

} // namespace kelvor::mltasks_detail
