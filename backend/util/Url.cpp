#include "util/Url.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a
// well-formed percent-escape.
bool isValidPart(std::string_view part, std::string_view extra) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) {
                return false;
            }
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    return std::ranges::all_of(
        scheme, [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool isValidHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return isValidPart(host.substr(1, host.size() - 2), ":");
    }
    return isValidPart(host, "");
}

} // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    UrlComponents result;
    std::string_view rest = text;

    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isValidPart(fragment, ":@/?")) {
            return std::nullopt;
        }
        result.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isValidPart(query, ":@/?")) {
            return std::nullopt;
        }
        result.query = std::string(query);
        rest = rest.substr(0, question);
    }
    // A scheme is the text before the first ":" when no "/" precedes it.
    if (const auto colon = rest.find(':');
        colon != std::string_view::npos && rest.substr(0, colon).find('/') == std::string_view::npos) {
        const std::string_view scheme = rest.substr(0, colon);
        if (!isValidScheme(scheme)) {
            return std::nullopt;
        }
        result.scheme = std::string(scheme);
        rest = rest.substr(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            if (!isValidPart(userInfo, ":")) {
                return std::nullopt;
            }
            const auto colon = userInfo.find(':');
            result.user = std::string(userInfo.substr(0, colon));
            if (colon != std::string_view::npos) {
                result.password = std::string(userInfo.substr(colon + 1));
            }
            authority = authority.substr(at + 1);
        }
        const auto portColon = authority.rfind(':');
        if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
            const std::string_view port = authority.substr(portColon + 1);
            if (!std::ranges::all_of(port, isDigit)) {
                return std::nullopt;
            }
            result.port = std::string(port);
            authority = authority.substr(0, portColon);
        }
        if (!isValidHost(authority)) {
            return std::nullopt;
        }
        result.host = std::string(authority);
    }
    if (!isValidPart(rest, ":@/")) {
        return std::nullopt;
    }
    // Without an authority a path may not begin with "//" (it would read as one).
    if (!result.host && rest.starts_with("//")) {
        return std::nullopt;
    }
    result.path = std::string(rest);
    return result;
}

std::string UrlComponents::text() const {
    std::string out;
    if (scheme) {
        out += *scheme;
        out += ':';
    }
    if (host) {
        out += "//";
        if (user) {
            out += *user;
            if (password) {
                out += ':';
                out += *password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += *port;
        }
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string UrlComponents::queryItemName(std::string_view item) {
    const std::string_view name = item.substr(0, item.find('='));
    std::string decoded;
    decoded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && isHex(name[i + 1]) && isHex(name[i + 2])) {
            decoded += static_cast<char>(hexDigitValue(name[i + 1]) * 16 + hexDigitValue(name[i + 2]));
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    return decoded;
}

} // namespace kelvor
