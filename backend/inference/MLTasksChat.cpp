#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"
#include "util/Text.h"

namespace kelvor {

namespace {

// The trimmed answer, or the fallback when the call failed or the answer is blank.
// A blank answer counts as none so that it never replaces stored text with "".
std::string answerOr(const std::optional<std::string>& content, const std::string& fallback) {
    if (!content) {
        return fallback;
    }
    auto answer = trimmed(*content);
    return answer.empty() ? fallback : answer;
}

} // namespace

std::optional<std::string> MLTasks::generateChatTitle(LLMBackend& backend, const std::string& userText,
                                                      const std::string& assistantText,
                                                      std::stop_token stop) {
    const auto content = mltasks_detail::generateOrLog(
        backend, "generate_chat_title", chatTitlePrompt(userText, assistantText), 0.3, 24, std::move(stop));
    return content ? cleanTitle(*content) : std::nullopt;
}

std::string MLTasks::generateMorningBrief(LLMBackend& backend, const std::string& briefDate,
                                          const std::string& calendar, const std::string& context,
                                          std::stop_token stop) {
    const auto content = mltasks_detail::generateOrLog(backend, "generate_morning_brief",
                                                       morningBriefPrompt(briefDate, calendar, context), 0.7,
                                                       4096, std::move(stop));
    return answerOr(content, context.empty() ? std::string("No summary available.") : context);
}

std::string MLTasks::generateWeeklySummary(LLMBackend& backend, const std::string& weekStart,
                                           const std::string& weekEnd,
                                           const std::vector<DailySummaryInput>& dailySummaries,
                                           std::stop_token stop) {
    const auto content = mltasks_detail::generateOrLog(
        backend, "generate_weekly_summary", weeklySummaryPrompt(weekStart, weekEnd, dailySummaries), 0.7,
        4096, std::move(stop));
    const auto daily = weeklyDailyText(dailySummaries);
    return answerOr(content, daily.empty() ? std::string("No weekly summary available.") : daily);
}

std::string MLTasks::updateUserProfile(LLMBackend& backend, const std::string& currentProfile,
                                       const std::string& weeklySummary, std::stop_token stop) {
    const auto content = mltasks_detail::generateOrLog(backend, "update_user_profile",
                                                       userProfilePrompt(currentProfile, weeklySummary), 0.5,
                                                       2048, std::move(stop));
    return answerOr(content, currentProfile);
}

} // namespace kelvor
