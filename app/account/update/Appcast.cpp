#include "account/update/Appcast.h"

#include "platform/xml/XmlParser.h"

#include <cctype>

namespace kelvor::app {
namespace {

// A name in the update framework's namespace, as the parser reports it.
std::string sparkle(std::string_view local) {
    std::string name(sparkleNamespace);
    name += XmlHandler::namespaceSeparator;
    name += local;
    return name;
}

const std::string versionName = sparkle("version");
const std::string shortVersionName = sparkle("shortVersionString");
const std::string releaseNotesName = sparkle("releaseNotesLink");

class AppcastHandler final : public XmlHandler {
public:
    std::vector<AppcastItem> items;

    void startElement(std::string_view name, const char** attributes) override {
        text_.clear();
        if (name == "item") {
            current_ = AppcastItem{};
            return;
        }
        if (current_ && name == "enclosure") {
            if (const char* version = attribute(attributes, versionName);
                version != nullptr && current_->version.empty()) {
                current_->version = version;
            }
            if (const char* shortVersion = attribute(attributes, shortVersionName);
                shortVersion != nullptr && current_->displayVersion.empty()) {
                current_->displayVersion = shortVersion;
            }
        }
    }

    void characters(std::string_view text) override { text_ += text; }

    void endElement(std::string_view name) override {
        if (!current_) {
            return;
        }
        const std::string value = trimmed(text_);
        text_.clear();
        if (name == "item") {
            if (!current_->version.empty()) {
                if (current_->displayVersion.empty()) {
                    current_->displayVersion = current_->version;
                }
                if (current_->pageURL.empty()) {
                    current_->pageURL = notesLink_;
                }
                items.push_back(std::move(*current_));
            }
            current_.reset();
            notesLink_.clear();
        } else if (name == "title") {
            current_->title = value;
        } else if (name == versionName) {
            current_->version = value;
        } else if (name == shortVersionName) {
            current_->displayVersion = value;
        } else if (name == "link") {
            current_->pageURL = value;
        } else if (name == releaseNotesName) {
            notesLink_ = value;
        }
    }

private:
    static std::string trimmed(const std::string& text) {
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) {
            return {};
        }
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    }

    std::optional<AppcastItem> current_;
    std::string text_;
    std::string notesLink_;
};

// Runs of digits, of letters, and single other characters.
std::vector<std::string_view> chunks(std::string_view version) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < version.size()) {
        const auto kind = [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return std::isdigit(byte) != 0 ? 0 : (std::isalpha(byte) != 0 ? 1 : 2);
        };
        const int first = kind(version[i]);
        std::size_t end = i + 1;
        while (first != 2 && end < version.size() && kind(version[end]) == first) {
            ++end;
        }
        out.push_back(version.substr(i, end - i));
        i = end;
    }
    return out;
}

bool isNumber(std::string_view chunk) {
    return !chunk.empty() && std::isdigit(static_cast<unsigned char>(chunk.front())) != 0;
}

int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') {
        a.remove_prefix(1);
    }
    while (b.size() > 1 && b.front() == '0') {
        b.remove_prefix(1);
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace

std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view feed) {
    AppcastHandler handler;
    if (!parseXmlWithNamespaces(feed, handler)) {
        return std::nullopt;
    }
    return std::move(handler.items);
}

int compareVersions(std::string_view a, std::string_view b) {
    const auto left = chunks(a);
    const auto right = chunks(b);
    const std::size_t shared = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const bool leftNumber = isNumber(left[i]);
        const bool rightNumber = isNumber(right[i]);
        int order = 0;
        if (leftNumber && rightNumber) {
            order = compareNumbers(left[i], right[i]);
        } else if (leftNumber != rightNumber) {
            // A number outranks text at the same place ("1.0" > "1.b").
            order = leftNumber ? 1 : -1;
        } else {
            order = left[i].compare(right[i]) < 0 ? -1 : (left[i] == right[i] ? 0 : 1);
        }
        if (order != 0) {
            return order;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    // The longer one is newer when it goes on with a separator and a number
    // ("1.0.1" > "1.0"), older when it goes on with text ("1.0b1" < "1.0").
    const auto& longer = left.size() > right.size() ? left : right;
    const int longerSign = left.size() > right.size() ? 1 : -1;
    std::string_view next = longer[shared];
    if (!isNumber(next) && std::isalpha(static_cast<unsigned char>(next.front())) == 0 &&
        shared + 1 < longer.size()) {
        next = longer[shared + 1];
    }
    return isNumber(next) ? longerSign : -longerSign;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                        const InstalledVersion& installed) {
    const bool byBuild = installed.buildNumber.has_value() && !installed.buildNumber->empty();
    const std::string_view current = byBuild ? *installed.buildNumber : installed.shortVersion;
    const auto key = [byBuild](const AppcastItem& item) -> std::string_view {
        return byBuild ? item.version : item.displayVersion;
    };
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        if (compareVersions(key(item), current) > 0 &&
            (best == nullptr || compareVersions(key(item), key(*best)) > 0)) {
            best = &item;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

} // namespace kelvor::app
