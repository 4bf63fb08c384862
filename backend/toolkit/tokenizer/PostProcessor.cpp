#include "toolkit/tokenizer/PostProcessor.h"

#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"

namespace kelvor::toolkit {

PostProcessor PostProcessor::fromJson(const nlohmann::json& config) {
    PostProcessor processor;
    if (!config.is_null()) {
        collect(config, 0, processor.templates_);
    }
    return processor;
}

void PostProcessor::collect(const nlohmann::json& config, int depth, std::vector<Template>& templates) {
    const std::string where = "post_processor";
    if (depth > jsonfields::maxNesting) {
        throw TokenizerError("post-processor sequences are nested too deeply");
    }
    jsonfields::requireObject(config, where);
    const std::string type = jsonfields::requireString(config, "type", where);
    if (type == "ByteLevel") {
        // Only adjusts offsets, which this tokenizer does not report.
    } else if (type == "TemplateProcessing") {
        templates.push_back(templateFrom(config));
    } else if (type == "RobertaProcessing" || type == "BertProcessing") {
        templates.push_back(
            wrapperFrom(config, type == "BertProcessing" ? "BertProcessing" : "RobertaProcessing"));
    } else if (type == "Sequence") {
        const nlohmann::json& inner = jsonfields::require(config, "processors", where);
        jsonfields::requireArray(inner, where + ".processors");
        for (const nlohmann::json& each : inner) {
            collect(each, depth + 1, templates);
        }
    } else {
        throw TokenizerError("unsupported post-processor type \"" + type + "\"");
    }
}

PostProcessor::Template PostProcessor::templateFrom(const nlohmann::json& config) {
    const std::string where = "post_processor";
    const nlohmann::json& single = jsonfields::require(config, "single", where);
    jsonfields::requireArray(single, where + ".single");
    const nlohmann::json* specials = jsonfields::find(config, "special_tokens");
    Template result;
    for (const nlohmann::json& item : single) {
        jsonfields::requireObject(item, where + ".single[]");
        if (const nlohmann::json* sequence = jsonfields::find(item, "Sequence")) {
            // A single sequence only fills the "A" slot.
            if (jsonfields::requireString(*sequence, "id", where + ".single[].Sequence") == "A") {
                result.push_back({true, {}});
            }
            continue;
        }
        const nlohmann::json* special = jsonfields::find(item, "SpecialToken");
        if (special == nullptr) {
            throw TokenizerError(where + ".single[] must be a Sequence or a SpecialToken");
        }
        const std::string name = jsonfields::requireString(*special, "id", where + ".single[].SpecialToken");
        const nlohmann::json* entry = specials == nullptr ? nullptr : jsonfields::find(*specials, name);
        if (entry == nullptr) {
            throw TokenizerError(where + " uses special token \"" + name + "\" without defining it");
        }
        const nlohmann::json& ids = jsonfields::require(*entry, "ids", where + ".special_tokens." + name);
        jsonfields::requireArray(ids, where + ".special_tokens." + name + ".ids");
        Piece piece;
        for (const nlohmann::json& id : ids) {
            piece.ids.push_back(jsonfields::requireTokenId(id, where + ".special_tokens." + name + ".ids[]"));
        }
        result.push_back(std::move(piece));
    }
    return result;
}

PostProcessor::Template PostProcessor::wrapperFrom(const nlohmann::json& config, const char* type) {
    const std::string where = std::string("post_processor (") + type + ")";
    const auto idOf = [&](const char* key) {
        const nlohmann::json& pair = jsonfields::require(config, key, where);
        if (!pair.is_array() || pair.size() != 2) {
            throw TokenizerError(where + "." + key + " must be a [token, id] pair");
        }
        return jsonfields::requireTokenId(pair[1], where + "." + key + "[1]");
    };
    return {Piece{false, {idOf("cls")}}, Piece{true, {}}, Piece{false, {idOf("sep")}}};
}

std::vector<TokenId> PostProcessor::apply(std::vector<TokenId> ids) const {
    for (const Template& each : templates_) {
        std::vector<TokenId> out;
        out.reserve(ids.size() + 4);
        for (const Piece& piece : each) {
            const std::vector<TokenId>& source = piece.sequence ? ids : piece.ids;
            out.insert(out.end(), source.begin(), source.end());
        }
        ids = std::move(out);
    }
    return ids;
}

} // namespace kelvor::toolkit
