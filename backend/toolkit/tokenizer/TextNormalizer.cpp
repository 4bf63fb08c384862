#include "toolkit/tokenizer/TextNormalizer.h"

#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

namespace kelvor::toolkit {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const icu::Normalizer2& normalizerFor(TextNormalizer::Step step) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (step) {
    case TextNormalizer::Step::nfc:
        normalizer = icu::Normalizer2::getNFCInstance(status);
        break;
    case TextNormalizer::Step::nfd:
        normalizer = icu::Normalizer2::getNFDInstance(status);
        break;
    case TextNormalizer::Step::nfkc:
        normalizer = icu::Normalizer2::getNFKCInstance(status);
        break;
    case TextNormalizer::Step::nfkd:
        normalizer = icu::Normalizer2::getNFKDInstance(status);
        break;
    case TextNormalizer::Step::lowercase:
        break;
    }
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw TokenizerError(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    }
    return *normalizer;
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
    // Every step leaves ASCII text in normal form; lower-casing does not.
    const bool lowers = std::find(steps_.begin(), steps_.end(), Step::lowercase) != steps_.end();
    if (steps_.empty() || (!lowers && isAscii(text))) {
        return std::string(text);
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw TokenizerError("text too long to normalize");
    }
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    for (const Step step : steps_) {
        if (step == Step::lowercase) {
            unicode.toLower(icu::Locale::getRoot());
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2& normalizer = normalizerFor(step);
        if (normalizer.isNormalized(unicode, status) && U_SUCCESS(status)) {
            continue;
        }
        status = U_ZERO_ERROR;
        icu::UnicodeString normalized = normalizer.normalize(unicode, status);
        if (U_FAILURE(status)) {
            throw TokenizerError(std::string("text normalization failed: ") + u_errorName(status));
        }
        unicode = std::move(normalized);
    }
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace kelvor::toolkit
