#include "toolkit/whisper/WhisperVocabulary.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>

namespace kelvor::toolkit::whisper {

namespace {

std::int32_t require(const Tokenizer& tokenizer, std::string_view text) {
    const auto id = tokenizer.tokenToId(text);
    if (!id) {
        throw ToolkitError("the whisper vocabulary lacks " + std::string(text));
    }
    return static_cast<std::int32_t>(*id);
}

} // namespace

WhisperVocabulary::WhisperVocabulary(Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {
    auto& s = special_;
    s.endOfText = require(tokenizer_, "<|endoftext|>");
    s.startOfTranscript = require(tokenizer_, "<|startoftranscript|>");
    s.translate = require(tokenizer_, "<|translate|>");
    s.transcribe = require(tokenizer_, "<|transcribe|>");
    s.noTimestamps = require(tokenizer_, "<|notimestamps|>");
    const auto noSpeech = tokenizer_.tokenToId("<|nospeech|>");
    s.noSpeech = noSpeech ? static_cast<std::int32_t>(*noSpeech) : require(tokenizer_, "<|nocaptions|>");
    const auto zero = tokenizer_.tokenToId("<|0.00|>");
    s.timestampBegin = zero ? static_cast<std::int32_t>(*zero) : s.noTimestamps + 1;
    for (std::int32_t id = s.startOfTranscript + 1; id < s.translate; ++id) {
        const auto text = tokenizer_.idToToken(id);
        if (text && text->size() > 4 && text->starts_with("<|") && text->ends_with("|>")) {
            s.languages.push_back(id);
            s.languageCodes.push_back(text->substr(2, text->size() - 4));
        }
    }
}

WhisperVocabulary WhisperVocabulary::fromFolder(const std::filesystem::path& folder) {
    return WhisperVocabulary(Tokenizer::fromFolder(folder));
}

std::string WhisperVocabulary::decode(std::span<const std::int32_t> tokens) const {
    const std::vector<TokenId> ids(tokens.begin(), tokens.end());
    return tokenizer_.decode(ids, false);
}

std::string WhisperVocabulary::decodeText(std::span<const std::int32_t> tokens) const {
    std::vector<TokenId> ids;
    for (const auto token : tokens) {
        if (token < special_.endOfText) {
            ids.push_back(static_cast<TokenId>(token));
        }
    }
    return tokenizer_.decode(ids, true);
}

std::optional<std::int32_t> WhisperVocabulary::languageToken(std::string_view code) const {
    const auto& codes = special_.languageCodes;
    const auto it = std::find(codes.begin(), codes.end(), code);
    if (it == codes.end()) {
        return std::nullopt;
    }
    return special_.languages[static_cast<std::size_t>(it - codes.begin())];
}

std::string WhisperVocabulary::languageCode(std::int32_t token) const {
    const auto& ids = special_.languages;
    const auto it = std::find(ids.begin(), ids.end(), token);
    return it == ids.end() ? std::string()
                           : special_.languageCodes[static_cast<std::size_t>(it - ids.begin())];
}

} // namespace kelvor::toolkit::whisper
