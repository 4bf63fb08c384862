#include "agent/web/WebURL.h"

#include "util/Text.h"

#include <curl/curl.h>
#include <memory>

namespace kelvor {

namespace {

struct UrlHandle {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

} // namespace

std::optional<WebURL> WebURL::parse(std::string_view text) {
    const std::unique_ptr<CURLU, UrlHandle> url(curl_url());
    if (!url || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string input(text);
    if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    WebURL parsed;
    parsed.scheme = lowercased(part(url.get(), CURLUPART_SCHEME).value_or(""));
    parsed.host = part(url.get(), CURLUPART_HOST).value_or("");
    if (parsed.host.size() >= 2 && parsed.host.front() == '[' && parsed.host.back() == ']') {
        parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
    }
    parsed.path = part(url.get(), CURLUPART_PATH).value_or("");
    parsed.query = part(url.get(), CURLUPART_QUERY);
    parsed.text = part(url.get(), CURLUPART_URL).value_or(input);
    return parsed;
}

std::vector<std::pair<std::string, std::optional<std::string>>> WebURL::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    if (!query || query->empty()) {
        return items;
    }
    std::size_t start = 0;
    while (start <= query->size()) {
        const std::size_t end = std::min(query->find('&', start), query->size());
        const std::string_view item = std::string_view(*query).substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            items.emplace_back(percentDecoded(item), std::nullopt);
        } else {
            items.emplace_back(percentDecoded(item.substr(0, equals)),
                               percentDecoded(item.substr(equals + 1)));
        }
        start = end + 1;
    }
    return items;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string formEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace kelvor
