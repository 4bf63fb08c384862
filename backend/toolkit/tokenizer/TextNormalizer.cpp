#include "toolkit/tokenizer/TextNormalizer.h"

#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"
#include "util/Text.h"

#include <algorithm>
#include <climits>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace kelvor::toolkit {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const icu::Normalizer2& normalizerFor(TextNormalizer::Step step) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (step) {
    case TextNormalizer::Step::nfd:
        normalizer = icu::Normalizer2::getNFDInstance(status);
        break;
    case TextNormalizer::Step::nfkc:
        normalizer = icu::Normalizer2::getNFKCInstance(status);
        break;
    case TextNormalizer::Step::nfkd:
        normalizer = icu::Normalizer2::getNFKDInstance(status);
        break;
    case TextNormalizer::Step::nfc:
    case TextNormalizer::Step::lowercase:
        break;
    }
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw TokenizerError(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    }
    return *normalizer;
}

// The text in the normalizer's form; ASCII text is in every form already.
std::string normalizedBy(const icu::Normalizer2& normalizer, const std::string& text) {
    if (isAscii(text)) {
        return text;
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw TokenizerError("text too long to normalize");
    }
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer.normalize(unicode, status);
    if (U_FAILURE(status)) {
        throw TokenizerError(std::string("text normalization failed: ") + u_errorName(status));
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

} // namespace

TextNormalizer TextNormalizer::fromJson(const nlohmann::json& config) {
    TextNormalizer normalizer;
    if (!config.is_null()) {
        collect(config, 0, normalizer.steps_);
    }
    return normalizer;
}

void TextNormalizer::collect(const nlohmann::json& config, int depth, std::vector<Step>& steps) {
    const std::string where = "normalizer";
    if (depth > jsonfields::maxNesting) {
        throw TokenizerError("normalizer sequences are nested too deeply");
    }
    jsonfields::requireObject(config, where);
    const std::string type = jsonfields::requireString(config, "type", where);
    if (type == "NFC") {
        steps.push_back(Step::nfc);
    } else if (type == "NFD") {
        steps.push_back(Step::nfd);
    } else if (type == "NFKC") {
        steps.push_back(Step::nfkc);
    } else if (type == "NFKD") {
        steps.push_back(Step::nfkd);
    } else if (type == "Lowercase") {
        steps.push_back(Step::lowercase);
    } else if (type == "Sequence") {
        const nlohmann::json& inner = jsonfields::require(config, "normalizers", where);
        jsonfields::requireArray(inner, where + ".normalizers");
        for (const nlohmann::json& each : inner) {
            collect(each, depth + 1, steps);
        }
    } else {
        throw TokenizerError("unsupported normalizer type \"" + type + "\"");
    }
}

std::string TextNormalizer::apply(std::string_view text) const {
    std::string out(text);
    for (const Step step : steps_) {
        switch (step) {
        case Step::nfc:
            out = nfcNormalized(out);
            break;
        case Step::lowercase:
            out = lowercased(out);
            break;
        case Step::nfd:
        case Step::nfkc:
        case Step::nfkd:
            out = normalizedBy(normalizerFor(step), out);
            break;
        }
    }
    return out;
}

} // namespace kelvor::toolkit
