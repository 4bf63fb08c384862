#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kelvor {
class LLMBackend;
}

// Helpers shared by the task files of MLTasks.
namespace kelvor::mltasks_detail {

// Logs one failure line under "ml.tasks" at error level, without details.
void logFailure(std::string_view message);
// "ml task failed: " + the task name.
void logTaskFailed(std::string_view taskName);

// The JSON object a reply carries; none for an empty reply, a reply that is not
// an object, or one that does not parse (logged with `parseFailureLine`).
std::optional<nlohmann::json> replyObject(std::string_view content, std::string_view parseFailureLine);

// Inside a catch block: rethrows the current exception when it is a cancellation.
void rethrowIfCancelled();

// One non-streamed generation with the heavy model and no tools; the reply's
// content, the empty text when it has none. Throws the backend's error.
std::string generateContent(LLMBackend& backend, const std::string& prompt, double temperature,
                            std::int64_t maxTokens, std::stop_token stop);

// One streamed generation; calls onPiece with each visible text piece in order.
// Throws the stream's error.
void streamContent(LLMBackend& backend, const std::string& prompt, double temperature, std::int64_t maxTokens,
                   const std::function<void(const std::string&)>& onPiece, std::stop_token stop);

// generateContent for tasks that never fail: a failed call is logged as
// "ml task failed: <task>" and gives none; a cancellation propagates.
std::optional<std::string> generateOrLog(LLMBackend& backend, std::string_view taskName,
                                         const std::string& prompt, double temperature,
                                         std::int64_t maxTokens, std::stop_token stop);

// generateContent for tasks whose fallback would be an empty result that callers
// store as if the model had answered: a failed call is logged as
// "ml task failed: <task>" and rethrown, so the caller can retry later.
std::string generateOrLogAndRethrow(LLMBackend& backend, std::string_view taskName, const std::string& prompt,
                                    double temperature, std::int64_t maxTokens, std::stop_token stop);

} // namespace kelvor::mltasks_detail
