#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"
#include "util/Text.h"

#include <algorithm>

namespace kelvor {

const std::vector<std::string>& MLTasks::validEntityTypes() {
    static const std::vector<std::string> types = {"person", "organization", "location", "interest",
                                                   "occupation"};
    return types;
}

namespace {

std::optional<ExtractedEntity> entityFrom(const nlohmann::json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string()) {
        return std::nullopt;
    }
    const auto& types = MLTasks::validEntityTypes();
    if (std::find(types.begin(), types.end(), type->get_ref<const std::string&>()) == types.end()) {
        return std::nullopt;
    }
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    ExtractedEntity entity{type->get<std::string>(), name->get<std::string>(), {}, {}};
    if (const auto description = element.find("description");
        description != element.end() && description->is_string()) {
        entity.description = description->get<std::string>();
    }
    if (const auto aliases = element.find("aliases"); aliases != element.end() && aliases->is_array()) {
        for (const auto& alias : *aliases) {
            if (alias.is_string() && !trimmed(alias.get_ref<const std::string&>()).empty()) {
                entity.aliases.push_back(alias.get<std::string>());
            }
        }
    }
    return entity;
}

} // namespace

EntityExtractionResult MLTasks::parseEntityExtractionReply(std::string_view content) {
    const auto reply =
        mltasks_detail::replyObject(content, "ml task failed: extract_entities_from_event parse");
    if (!reply) {
        return {};
    }
    const nlohmann::json& value = *reply;
    const auto entities = value.find("entities");
    if (entities == value.end() || !entities->is_array()) {
        return {};
    }
    EntityExtractionResult result;
    for (const auto& element : *entities) {
        if (auto entity = entityFrom(element)) {
            result.entities.push_back(std::move(*entity));
        }
    }
    return result;
}

} // namespace kelvor

namespace kelvor {

EntityExtractionResult MLTasks::extractEntitiesFromEvent(LLMBackend& backend, const EventInput& event,
                                                         const std::string& userProfile,
                                                         std::stop_token stop) {
    // A failed call is not "no entities": the event must not be filed without them.
    return parseEntityExtractionReply(mltasks_detail::generateOrLogAndRethrow(
        backend, "extract_entities_from_event", entityExtractionPrompt(event, userProfile), 0.0, 2048,
        std::move(stop)));
}

std::string MLTasks::mergeEntityDescription(LLMBackend& backend, const std::string& type,
                                            const std::string& name, const std::string& existingDescription,
                                            const std::string& newInformation, const std::string& userProfile,
                                            std::stop_token stop) {
    const auto joined = trimmed(existingDescription + " " + newInformation);
    const auto content = mltasks_detail::generateOrLog(
        backend, "merge_entity_description",
        mergeEntityDescriptionPrompt(type, name, existingDescription, newInformation, userProfile), 0.3, 1024,
        std::move(stop));
    if (!content) {
        return joined;
    }
    // A blank answer must not wipe the stored description.
    auto merged = trimmed(*content);
    return merged.empty() ? joined : merged;
}

} // namespace kelvor
