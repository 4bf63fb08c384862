#include "platform/ocr/OCR.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kelvor {

namespace {

// Tesseract names its languages by ISO 639-2 codes, with a few of its own.
constexpr std::pair<std::string_view, std::string_view> tesseractCodes[] = {
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"},     {"as", "asm"}, {"az", "aze"}, {"be", "bel"},
    {"bg", "bul"}, {"bn", "ben"}, {"bo", "bod"},     {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"},
    {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"},     {"de", "deu"}, {"dz", "dzo"}, {"el", "ell"},
    {"en", "eng"}, {"eo", "epo"}, {"es", "spa"},     {"et", "est"}, {"eu", "eus"}, {"fa", "fas"},
    {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"},     {"fy", "fry"}, {"ga", "gle"}, {"gd", "gla"},
    {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"},     {"hi", "hin"}, {"hr", "hrv"}, {"ht", "hat"},
    {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"},     {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},
    {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"},     {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"},
    {"ko", "kor"}, {"ku", "kmr"}, {"ky", "kir"},     {"la", "lat"}, {"lb", "ltz"}, {"lo", "lao"},
    {"lt", "lit"}, {"lv", "lav"}, {"mi", "mri"},     {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"},
    {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},     {"my", "mya"}, {"nb", "nor"}, {"ne", "nep"},
    {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"},     {"oc", "oci"}, {"or", "ori"}, {"pa", "pan"},
    {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"},     {"ro", "ron"}, {"ru", "rus"}, {"sa", "san"},
    {"sd", "snd"}, {"si", "sin"}, {"sk", "slk"},     {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"},
    {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},     {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"},
    {"ti", "tir"}, {"tl", "tgl"}, {"tr", "tur"},     {"tt", "tat"}, {"uk", "ukr"}, {"ur", "urd"},
    {"uz", "uzb"}, {"vi", "vie"}, {"zh", "chi_sim"},
};

// "de_DE.UTF-8" -> "deu"; "zh_TW" -> "chi_tra"; "sr@latin" -> "srp_latn"; "" for "C" and the unknown.
std::string tesseractLanguage(std::string_view locale) {
    const std::size_t at = locale.find('@');
    const std::string_view modifier = at == std::string_view::npos ? "" : locale.substr(at + 1);
    locale = locale.substr(0, std::min(locale.find('.'), at));
    const std::size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
    if (language == "zh" && (territory == "TW" || territory == "HK" || territory == "MO")) {
        return "chi_tra";
    }
    const auto* found = std::find_if(std::begin(tesseractCodes), std::end(tesseractCodes),
                                     [&](const auto& entry) { return entry.first == language; });
    if (found == std::end(tesseractCodes)) {
        return {};
    }
    std::string code(found->second);
    if (code == "srp" && modifier == "latin") {
        code += "_latn";
    }
    return code;
}

} // namespace

OcrLanguages ocrLanguagesFor(const std::vector<std::string>& localeValues,
                             const std::vector<std::string>& installed) {
    OcrLanguages result;
    const auto listed = [](const std::vector<std::string>& list, const std::string& code) {
        return std::find(list.begin(), list.end(), code) != list.end();
    };
    std::size_t taken = 0; // besides English, which is always read
    const auto add = [&](const std::string& code) {
        if (code.empty() || !listed(installed, code) || listed(result.languages, code) ||
            listed(result.leftOut, code)) {
            return;
        }
        if (code != "eng" && taken == maximumLocaleOcrLanguages) {
            result.leftOut.push_back(code);
            return;
        }
        taken += code != "eng" ? 1 : 0;
        result.languages.push_back(code);
    };
    for (const std::string& value : localeValues) {
        std::string_view rest = value;
        while (!rest.empty()) { // LANGUAGE is a list separated by colons
            const std::size_t colon = rest.find(':');
            add(tesseractLanguage(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (!listed(result.languages, "eng")) {
        result.languages.emplace_back("eng");
    }
    return result;
}

} // namespace kelvor
