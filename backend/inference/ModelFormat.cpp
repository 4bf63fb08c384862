#include "inference/ModelFormat.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

const ModelFormat& ModelFormat::defaultFormat() {
    static const ModelFormat format{"qwen3.5",         "<think>",     "</think>",
                                    "enable_thinking", "<tool_call>", "</tool_call>",
                                    "xml_coder",       "arguments",   false};
    return format;
}

const std::map<std::string, ModelFormat>& ModelFormat::registry() {
    static const std::map<std::string, ModelFormat> formats{{"qwen3.5", defaultFormat()}};
    return formats;
}

ModelFormat ModelFormat::forModelID(std::string_view modelID) {
    const std::string id = lowercased(modelID);
    std::vector<const std::pair<const std::string, ModelFormat>*> entries;
    for (const auto& entry : registry()) {
        entries.push_back(&entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : entries) {
        if (id.find(entry->first) != std::string::npos) {
            return entry->second;
        }
    }
    return defaultFormat();
}

std::optional<std::string> ModelFormat::extractThinking(std::string_view text) const {
    if (!thinkOpen || !thinkClose || thinkOpen->empty() || thinkClose->empty()) {
        return std::nullopt;
    }
    const std::size_t open = text.find(*thinkOpen);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = open + thinkOpen->size();
    const std::size_t close = text.find(*thinkClose, start);
    const std::string_view inside =
        close == std::string_view::npos ? text.substr(start) : text.substr(start, close - start);
    std::string thinking = trimmed(inside);
    if (thinking.empty()) {
        return std::nullopt;
    }
    return thinking;
}

} // namespace kelvor
