#include "toolkit/tokenizer/Tokenizer.h"

#include "toolkit/ModelFiles.h"
#include "toolkit/tokenizer/ByteLevelAlphabet.h"
#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerDocument.h"
#include "toolkit/tokenizer/TokenizerError.h"
#include "util/Json.h"
#include "util/Utf8.h"

#include <algorithm>
#include <climits>

namespace kelvor::toolkit {

namespace {

std::string readFile(const std::filesystem::path& path, bool required, std::uintmax_t maxBytes) {
    std::error_code error;
    if (!required && !std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    return readModelFile<TokenizerError>(path, maxBytes);
}

nlohmann::json parse(const std::string& text, std::string_view name) {
    try {
        nlohmann::json value = parseJsonDocument(text);
        jsonfields::requireObject(value, name);
        return value;
    } catch (const nlohmann::json::exception& error) {
        throw TokenizerError(std::string(name) + " is not valid JSON: " + error.what());
    }
}

// A token named in tokenizer_config.json: a string, or an object with "content".
std::optional<std::string> configToken(const nlohmann::json& config, std::string_view key) {
    const nlohmann::json* value = jsonfields::find(config, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_object()) {
        return jsonfields::requireString(*value, "content", "tokenizer_config." + std::string(key));
    }
    throw TokenizerError("tokenizer_config." + std::string(key) + " must be a string or an object");
}

AddedToken addedTokenFrom(const nlohmann::json& entry) {
    const std::string where = "added_tokens[]";
    jsonfields::requireObject(entry, where);
    AddedToken token;
    token.id = jsonfields::requireTokenId(jsonfields::require(entry, "id", where), where + ".id");
    token.content = jsonfields::requireString(entry, "content", where);
    token.special = jsonfields::optionalBool(entry, "special", where, false);
    token.lstrip = jsonfields::optionalBool(entry, "lstrip", where, false);
    token.rstrip = jsonfields::optionalBool(entry, "rstrip", where, false);
    token.singleWord = jsonfields::optionalBool(entry, "single_word", where, false);
    token.normalized = jsonfields::optionalBool(entry, "normalized", where, !token.special);
    return token;
}

} // namespace

Tokenizer::Tokenizer(BpeModel model) : model_(std::move(model)) {}

Tokenizer Tokenizer::fromFolder(const std::filesystem::path& folder) {
    TokenizerFiles files;
    files.tokenizer = readFile(folder / "tokenizer.json", true, maxTokenizerFileBytes);
    files.tokenizerConfig = readFile(folder / "tokenizer_config.json", false, maxModelJsonFileBytes);
    files.generationConfig = readFile(folder / "generation_config.json", false, maxModelJsonFileBytes);
    return fromFiles(files);
}

Tokenizer Tokenizer::fromFiles(const TokenizerFiles& files) {
    TokenizerDocument document = TokenizerDocument::parse(files.tokenizer);
    const nlohmann::json& root = document.root;
    const nlohmann::json config = files.tokenizerConfig.empty()
                                      ? nlohmann::json::object()
                                      : parse(files.tokenizerConfig, "tokenizer_config.json");

    const nlohmann::json& model = jsonfields::require(root, "model", "");
    jsonfields::requireObject(model, "model");
    if (!document.vocab) {
        throw TokenizerError(model.contains("vocab") ? "model.vocab must be an object"
                                                     : "model.vocab is missing");
    }
    if (!document.merges) {
        throw TokenizerError(model.contains("merges") ? "model.merges must be an array"
                                                      : "model.merges is missing");
    }
    Tokenizer tokenizer(BpeModel::fromJson(model, std::move(*document.vocab), *document.merges));
    const auto member = [&](const char* key) {
        const nlohmann::json* value = jsonfields::find(root, key);
        return value == nullptr ? nlohmann::json() : *value;
    };
    tokenizer.normalizer_ = TextNormalizer::fromJson(member("normalizer"));
    tokenizer.preTokenizer_ = PreTokenizer::fromJson(member("pre_tokenizer"));
    tokenizer.postProcessor_ = PostProcessor::fromJson(member("post_processor"));

    const nlohmann::json decoder = member("decoder");
    if (decoder.is_null()) {
        tokenizer.decoder_ = Decoder::joinWithSpaces;
    } else if (jsonfields::requireString(decoder, "type", "decoder") == "ByteLevel") {
        tokenizer.decoder_ = Decoder::byteLevel;
    } else {
        throw TokenizerError("unsupported decoder type \"" + decoder.at("type").get<std::string>() + "\"");
    }

    std::vector<AddedToken> added;
    std::vector<std::string> matchContents;
    if (const nlohmann::json* entries = jsonfields::find(root, "added_tokens")) {
        jsonfields::requireArray(*entries, "added_tokens");
        for (const nlohmann::json& entry : *entries) {
            AddedToken token = addedTokenFrom(entry);
            matchContents.push_back(token.normalized ? tokenizer.normalizer_.apply(token.content)
                                                     : token.content);
            if (token.special) {
                tokenizer.specialIds_.insert(token.id);
            }
            added.push_back(std::move(token));
        }
    }
    const bool splitSpecial =
        jsonfields::optionalBool(config, "split_special_tokens", "tokenizer_config", false);
    tokenizer.added_ = AddedVocabulary(std::move(added), matchContents, splitSpecial);

    tokenizer.vocabularySize_ = tokenizer.model_.idLimit();
    for (const AddedToken& token : tokenizer.added_.tokens()) {
        tokenizer.vocabularySize_ =
            std::max(tokenizer.vocabularySize_, static_cast<std::size_t>(token.id) + 1);
    }
    tokenizer.readConfig(config);
    tokenizer.readGenerationConfig(files.generationConfig);
    return tokenizer;
}

void Tokenizer::readConfig(const nlohmann::json& config) {
    bosToken_ = configToken(config, "bos_token");
    eosToken_ = configToken(config, "eos_token");
    unknownToken_ = configToken(config, "unk_token");
    // The tokens the configuration names count as special when decoding skips them.
    std::vector<std::string> named;
    for (const auto* token : {&bosToken_, &eosToken_, &unknownToken_}) {
        if (*token) {
            named.push_back(**token);
        }
    }
    if (auto pad = configToken(config, "pad_token")) {
        named.push_back(std::move(*pad));
    }
    if (const nlohmann::json* extra = jsonfields::find(config, "additional_special_tokens")) {
        jsonfields::requireArray(*extra, "tokenizer_config.additional_special_tokens");
        for (const nlohmann::json& each : *extra) {
            if (each.is_string()) {
                named.push_back(each.get<std::string>());
            } else {
                named.push_back(jsonfields::requireString(each, "content",
                                                          "tokenizer_config.additional_special_tokens[]"));
            }
        }
    }
    for (const std::string& name : named) {
        if (const auto id = tokenToId(name)) {
            specialIds_.insert(*id);
        }
    }
    if (eosToken_) {
        if (const auto id = tokenToId(*eosToken_)) {
            addStopToken(*id);
        }
    }
}

void Tokenizer::readGenerationConfig(const std::string& text) {
    if (text.empty()) {
        return;
    }
    const nlohmann::json config = parse(text, "generation_config.json");
    const nlohmann::json* ids = jsonfields::find(config, "eos_token_id");
    if (ids == nullptr) {
        return;
    }
    if (ids->is_array()) {
        for (const nlohmann::json& id : *ids) {
            addStopToken(jsonfields::requireTokenId(id, "generation_config.eos_token_id[]"));
        }
    } else {
        addStopToken(jsonfields::requireTokenId(*ids, "generation_config.eos_token_id"));
    }
}

void Tokenizer::addStopToken(TokenId id) {
    if (std::find(eosTokenIds_.begin(), eosTokenIds_.end(), id) == eosTokenIds_.end()) {
        eosTokenIds_.push_back(id);
    }
}

std::vector<TokenId> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    return encodeText(text, addSpecialTokens, true);
}

std::vector<TokenId> Tokenizer::encodePlain(std::string_view text, bool addSpecialTokens) const {
    return encodeText(text, addSpecialTokens, false);
}

std::vector<TokenId> Tokenizer::encodeText(std::string_view text, bool addSpecialTokens,
                                           bool matchAddedTokens) const {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw TokenizerError("text too long to encode");
    }
    std::string repaired;
    if (!isValidUtf8(text)) {
        repaired = utf8Repaired(text);
        text = repaired;
    }
    std::vector<TokenId> ids;
    ids.reserve(text.size() / 3 + 4);
    const auto split = [&](std::string_view part, bool normalized) {
        return matchAddedTokens ? added_.split(part, normalized)
                                : std::vector<TextSegment>{TextSegment{{}, part}};
    };
    for (const TextSegment& raw : split(text, false)) {
        if (raw.token) {
            ids.push_back(*raw.token);
            continue;
        }
        const std::string normalized = normalizer_.apply(raw.text);
        for (const TextSegment& segment : split(normalized, true)) {
            if (segment.token) {
                ids.push_back(*segment.token);
                continue;
            }
            preTokenizer_.forEachWord(segment.text,
                                      [&](std::string_view word) { model_.encodeWord(word, ids); });
        }
    }
    if (addSpecialTokens) {
        ids = postProcessor_.apply(std::move(ids));
    }
    return ids;
}

std::string Tokenizer::decode(std::span<const TokenId> ids, bool skipSpecialTokens) const {
    const ByteLevelAlphabet& alphabet = ByteLevelAlphabet::instance();
    std::string bytes;
    bool first = true;
    for (const TokenId id : ids) {
        if (skipSpecialTokens && isSpecial(id)) {
            continue;
        }
        const AddedToken* added = added_.byId(id);
        const std::string* token = added != nullptr ? &added->content : model_.idToToken(id);
        if (token == nullptr) {
            continue;
        }
        if (decoder_ == Decoder::joinWithSpaces) {
            if (!first) {
                bytes.push_back(' ');
            }
            bytes += *token;
        } else if (added != nullptr || !alphabet.decodeInto(*token, bytes)) {
            // Added tokens, and tokens outside the byte alphabet, stand for themselves.
            bytes += *token;
        }
        first = false;
    }
    return isValidUtf8(bytes) ? bytes : utf8Repaired(bytes);
}

std::optional<TokenId> Tokenizer::tokenToId(std::string_view token) const {
    if (const auto id = added_.idOf(token)) {
        return id;
    }
    return model_.tokenToId(token);
}

std::optional<std::string> Tokenizer::idToToken(TokenId id) const {
    if (const AddedToken* added = added_.byId(id)) {
        return added->content;
    }
    if (const std::string* token = model_.idToToken(id)) {
        return *token;
    }
    return std::nullopt;
}

} // namespace kelvor::toolkit
