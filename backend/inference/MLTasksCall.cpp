#include "inference/MLTasksDetail.h"
#include "runtime/CancelledError.h"

#include <stdexcept>

namespace kelvor::mltasks_detail {

void rethrowIfCancelled() {
    try {
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // Any other failure is the caller's to handle.
    }
}

std::string generateContent(LLMBackend&, const std::string&, double, std::int64_t, std::stop_token) {
    throw std::logic_error("no backend yet");
}

void streamContent(LLMBackend&, const std::string&, double, std::int64_t,
                   const std::function<void(const std::string&)>&, std::stop_token) {
    throw std::logic_error("no backend yet");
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

} // namespace kelvor::mltasks_detail
