#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"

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
            if (alias.is_string() && !mltasks_text::trimmed(alias.get_ref<const std::string&>()).empty()) {
                entity.aliases.push_back(alias.get<std::string>());
            }
        }
    }
    return entity;
}

} // namespace

EntityExtractionResult MLTasks::parseEntityExtractionReply(std::string_view content) {
    if (content.empty()) {
        return {};
    }
    nlohmann::json value;
    try {
        value = parseJSON(extractJSON(content));
    } catch (const std::exception&) {
        mltasks_detail::logFailure("ml task failed: extract_entities_from_event parse");
        return {};
    }
    if (!value.is_object()) {
        return {};
    }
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
