#pragma once

#include "toolkit/tokenizer/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit::whisper {

// Whisper's control tokens, looked up by their texts in the vocabulary.
struct SpecialTokens {
    std::int32_t endOfText = 0;
    std::int32_t startOfTranscript = 0;
    std::int32_t translate = 0;
    std::int32_t transcribe = 0;
    std::int32_t noSpeech = 0;
    std::int32_t noTimestamps = 0;
    // The first timestamp token ("<|0.00|>"); the following ids step by 0.02 s.
    std::int32_t timestampBegin = 0;
    // Language tokens ("<|en|>" …) and their codes, in vocabulary order.
    std::vector<std::int32_t> languages;
    std::vector<std::string> languageCodes;
};

// The text side of a Whisper model: the byte-level BPE vocabulary of its tokenizer.json and the
// control tokens. Immutable; safe from any thread. Loading throws TokenizerError or ToolkitError
// when the vocabulary lacks a control token.
class WhisperVocabulary {
public:
    explicit WhisperVocabulary(Tokenizer tokenizer);
    static WhisperVocabulary fromFolder(const std::filesystem::path& folder);

    [[nodiscard]] const SpecialTokens& special() const noexcept { return special_; }
    [[nodiscard]] bool isTimestamp(std::int32_t token) const noexcept {
        return token >= special_.timestampBegin;
    }
    // The texts of the tokens, control tokens and timestamps included.
    [[nodiscard]] std::string decode(std::span<const std::int32_t> tokens) const;
    // The texts of the tokens below the timestamps, control tokens left out.
    [[nodiscard]] std::string decodeText(std::span<const std::int32_t> tokens) const;
    [[nodiscard]] std::optional<std::int32_t> languageToken(std::string_view code) const;
    [[nodiscard]] std::string languageCode(std::int32_t token) const;

private:
    Tokenizer tokenizer_;
    SpecialTokens special_;
};

} // namespace kelvor::toolkit::whisper
