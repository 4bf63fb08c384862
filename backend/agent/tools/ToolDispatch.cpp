#include "agent/AgentRunner.h"
#include "agent/tools/AttachmentSearchTool.h"
#include "agent/web/WebClient.h"
#include "repository/MemoryRepository.h"

#include <algorithm>

namespace kelvor {

namespace {

using nlohmann::json;

const json* member(const json& arguments, const char* key) {
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

// The model's limit capped from above; absent or negative takes the default.
std::int64_t limitArgument(const json& arguments, std::int64_t fallback, std::int64_t cap) {
    const auto limit = AgentRunner::integerArgument(arguments, "limit");
    if (!limit || *limit < 0) {
        return fallback;
    }
    return std::min(*limit, cap);
}

std::string queryArgument(const json& arguments, const std::string& userText) {
    return AgentRunner::stringArgument(arguments, "query").value_or(userText);
}

std::string listResult(const std::string& head, const std::vector<std::string>& blocks) {
    std::string text = head;
    for (const std::string& block : blocks) {
        text += "\n\n" + block;
    }
    return text;
}

std::string webSearch(const json& arguments, const AgentToolContext& context, const std::string& userText,
                      std::stop_token stop) {
    const std::string query = queryArgument(arguments, userText);
    const std::int64_t limit = limitArgument(arguments, 5, 10);
    std::vector<WebResult> results;
    try {
        results = context.webClient->search(query, limit, std::move(stop));
    } catch (const WebError& error) {
        if (error.which() == WebError::Case::rateLimited) {
            return "Web search is temporarily rate-limited; try again shortly.";
        }
        if (error.which() == WebError::Case::network) {
            return "Web search failed: " + error.message() + ".";
        }
        throw;
    }
    if (results.empty()) {
        return "No results found.";
    }
    std::vector<std::string> blocks;
    for (const WebResult& result : results) {
        std::string block = result.title + "\n  " + result.url;
        if (!result.snippet.empty()) {
            block += "\n  " + result.snippet;
        }
        blocks.push_back(std::move(block));
    }
    return listResult("Found " + std::to_string(results.size()) + " web result(s):", blocks);
}

std::string fetchPage(const json& arguments, const AgentToolContext& context, std::stop_token stop) {
    const auto url = AgentRunner::stringArgument(arguments, "url");
    if (!url) {
        return "fetch_page requires a 'url' argument.";
    }
    std::string text;
    try {
        text = context.webClient->fetch(*url, std::move(stop));
    } catch (const WebError& error) {
        switch (error.which()) {
        case WebError::Case::rateLimited:
            return "Fetching " + *url + " was temporarily rate-limited; try again shortly.";
        case WebError::Case::badURL:
            return "Cannot fetch '" + *url + "': only http(s) URLs are supported.";
        case WebError::Case::network:
            return "Failed to fetch " + *url + ": " + error.message() + ".";
        case WebError::Case::httpStatus:
            return "Failed to fetch " + *url + ": the server answered with HTTP status " +
                   std::to_string(error.status()) + ".";
        }
        throw;
    }
    if (text.empty()) {
        return "No readable text found at " + *url + ".";
    }
    return "Content of " + *url + ":\n\n" + text;
}

std::string searchEvents(const json& arguments, MemoryRepository& repository, const std::string& userText,
                         std::stop_token stop) {
    const json* appNamesValue = member(arguments, "app_names");
    if (appNamesValue == nullptr || appNamesValue->is_null()) {
        appNamesValue = member(arguments, "app_name");
    }
    const auto hits =
        repository.hybridSearchEvents(queryArgument(arguments, userText), limitArgument(arguments, 6, 20),
                                      AgentRunner::stringListArgument(appNamesValue),
                                      AgentRunner::dateIntervalsArgument(member(arguments, "date")),
                                      AgentRunner::categoriesArgument(member(arguments, "category")),
                                      AgentRunner::searchModeArgument(member(arguments, "mode")),
                                      MemoryRepository::defaultRankFusionK, 1.0, 1.0, stop);
    std::vector<std::int64_t> ids;
    std::vector<std::string> blocks;
    for (const RawEventSearchHit& hit : hits) {
        ids.push_back(hit.event.id);
        blocks.push_back(AgentRunner::formatEventHit(hit.event));
    }
    repository.bumpEventReferences(ids);
    if (hits.empty()) {
        return "No matching events found.";
    }
    return listResult("Found " + std::to_string(hits.size()) + " event(s):", blocks);
}

std::string searchMeetingNotes(const json& arguments, MemoryRepository& repository,
                               const std::string& userText, std::stop_token stop) {
    const auto hits = repository.searchMeetingNotes(
        queryArgument(arguments, userText), limitArgument(arguments, 6, 12),
        AgentRunner::dateIntervalsArgument(member(arguments, "date")), std::move(stop));
    if (hits.empty()) {
        return "No matching meeting notes found.";
    }
    std::vector<std::string> blocks;
    for (const MeetingNoteSearchHit& hit : hits) {
        blocks.push_back(AgentRunner::formatMeetingNote(hit.note));
    }
    return listResult("Found " + std::to_string(hits.size()) + " meeting note(s):", blocks);
}

std::string searchEntities(const json& arguments, MemoryRepository& repository, const std::string& userText,
                           std::stop_token stop) {
    const auto hits =
        repository.hybridSearchEntities(queryArgument(arguments, userText), limitArgument(arguments, 6, 20),
                                        AgentRunner::stringArgument(arguments, "type"),
                                        AgentRunner::searchModeArgument(member(arguments, "mode")),
                                        MemoryRepository::defaultRankFusionK, 1.0, 1.0, std::move(stop));
    std::vector<std::string> ids;
    std::vector<std::string> blocks;
    for (const EntitySearchHit& hit : hits) {
        ids.push_back(hit.entity.id);
        blocks.push_back(AgentRunner::formatEntityHit(hit.entity));
    }
    repository.bumpEntityReferences(ids);
    if (hits.empty()) {
        return "No matching entities found.";
    }
    return listResult("Found " + std::to_string(hits.size()) + " entity/entities:", blocks);
}

std::string updateUserProfile(const json& arguments, MemoryRepository& repository) {
    const auto profile = AgentRunner::stringArgument(arguments, "profile");
    if (!profile) {
        return "update_user_profile requires a 'profile' argument containing the full new profile text.";
    }
    repository.setUserProfile(*profile);
    return "Profile updated.";
}

} // namespace

std::string AgentRunner::executeTool(const std::string& name, const json& arguments,
                                     MemoryRepository& repository, const AgentToolContext& context,
                                     const std::string& userText, std::stop_token stop) {
    if (name == "web_search") {
        return webSearch(arguments, context, userText, std::move(stop));
    }
    if (name == "fetch_page") {
        return fetchPage(arguments, context, std::move(stop));
    }
    if (name == "search_events") {
        return searchEvents(arguments, repository, userText, std::move(stop));
    }
    if (name == "search_meeting_notes") {
        return searchMeetingNotes(arguments, repository, userText, std::move(stop));
    }
    if (name == "search_entities") {
        return searchEntities(arguments, repository, userText, std::move(stop));
    }
    if (name == "search_attached_documents") {
        return searchAttachedDocuments(arguments, repository, context, userText, std::move(stop));
    }
    if (name == "update_user_profile") {
        return updateUserProfile(arguments, repository);
    }
    return "[error: unknown tool '" + name + "']";
}

} // namespace kelvor
