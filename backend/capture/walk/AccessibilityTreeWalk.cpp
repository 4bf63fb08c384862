#include "capture/walk/AccessibilityTreeWalk.h"

#include "capture/config/PlatformAliases.h"
#include "runtime/KelvorPerf.h"
#include "util/Text.h"
#include "util/Url.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>
#include <set>
#include <utility>

namespace kelvor {

namespace {

using Names = std::set<std::string, std::less<>>;

const Names& textInputRoles() {
    static const Names roles = {"AXTextArea", "AXTextField"};
    return roles;
}

const Names& skippedRoles() {
    static const Names roles = {"AXSecureTextField", "AXButton",      "AXMenuItem", "AXMenuButton",
                                "AXMenuBar",         "AXMenuBarItem", "AXTab",      "AXTabGroup"};
    return roles;
}

const Names& skippedSubroles() {
    static const Names subroles = {"AXLandmarkBanner", "AXLandmarkNavigation", "AXLandmarkContentInfo",
                                   "AXLandmarkComplementary"};
    return subroles;
}

const Names& browserBundleIDs() {
    static const Names ids = [] {
        Names set = {"com.google.Chrome",
                     "com.google.Chrome.canary",
                     "com.google.Chrome.beta",
                     "com.apple.Safari",
                     "com.apple.SafariTechnologyPreview",
                     "org.mozilla.firefox",
                     "org.mozilla.firefoxdeveloperedition",
                     "com.microsoft.edgemac",
                     "com.brave.Browser",
                     "com.operasoftware.Opera",
                     "company.thebrowser.Browser",
                     "com.vivaldi.Vivaldi"};
        set.insert(PlatformAliases::browserIDs().begin(), PlatformAliases::browserIDs().end());
        return set;
    }();
    return ids;
}

constexpr std::int64_t webAreaSearchDepth = 30;

std::int64_t characterCount(std::string_view text) {
    return static_cast<std::int64_t>(graphemeCount(text));
}

bool isNoise(std::string_view piece) {
    return piece.find("Opens in a new window") != std::string_view::npos ||
           piece.find("Opens side panel") != std::string_view::npos ||
           piece.starts_with("View source details");
}

std::optional<std::string> readPageAddress(AccessibilityAPI& api, const AccessibilityElement& webArea) {
    const AccessibilityValue value = api.copyAttributeValue(webArea, AXName::url);
    if (const auto* url = std::get_if<AccessibilityURL>(&value)) {
        return url->absoluteText;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return std::nullopt;
}

bool isBlockedHost(const std::string& pageURL, const std::vector<std::string>& hosts) {
    const auto components = UrlComponents::parse(pageURL);
    if (!components || !components->host || components->host->empty()) {
        return false;
    }
    const std::string host = lowercased(*components->host);
    return std::ranges::any_of(hosts, [&](const std::string& entry) {
        const std::string blocked = lowercased(entry);
        return host == blocked || host.ends_with("." + blocked);
    });
}

bool containsAnyIgnoringCase(std::string_view text, const std::vector<std::string>& parts) {
    return std::ranges::any_of(parts,
                               [&](const std::string& part) { return containsIgnoringCase(text, part); });
}

} // namespace

bool isTextInputRole(const std::optional<std::string>& role) {
    return role && textInputRoles().contains(*role);
}

bool isMaskedText(std::string_view text, bool inTextInput) {
    // GTK's invisible characters and their fallbacks, and Qt's.
    static constexpr std::array<std::string_view, 5> masks = {"\u25CF", "\u2022", "\u2217", "\u2731",
                                                              "\u273A"};
    if (text.empty()) {
        return false;
    }
    if (inTextInput && text.find_first_not_of('*') == std::string_view::npos) {
        return true;
    }
    while (!text.empty()) {
        const auto mask = std::ranges::find_if(
            masks, [&](std::string_view candidate) { return text.starts_with(candidate); });
        if (mask == masks.end()) {
            return false;
        }
        text.remove_prefix(mask->size());
    }
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return false;
    }
    return caseFolded(text).find(caseFolded(part)) != std::string::npos;
}

std::optional<std::string> copyStringAttribute(AccessibilityAPI& api, const AccessibilityElement& element,
                                               std::string_view attribute) {
    AccessibilityValue value = api.copyAttributeValue(element, attribute);
    if (auto* text = std::get_if<std::string>(&value)) {
        return std::move(*text);
    }
    return std::nullopt;
}

std::optional<std::vector<AccessibilityElement>>
copyArrayAttribute(AccessibilityAPI& api, const AccessibilityElement& element, std::string_view attribute) {
    AccessibilityValue value = api.copyAttributeValue(element, attribute);
    if (auto* elements = std::get_if<std::vector<AccessibilityElement>>(&value)) {
        return std::move(*elements);
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> findWebArea(AccessibilityAPI& api, const AccessibilityElement& root) {
    std::vector<std::pair<AccessibilityElement, std::int64_t>> stack = {{root, 0}};
    std::int64_t visited = 0;
    while (!stack.empty() && visited++ < maxVisitedElements) {
        auto [element, depth] = std::move(stack.back());
        stack.pop_back();
        if (depth > webAreaSearchDepth) {
            continue;
        }
        if (copyStringAttribute(api, element, AXName::role) == "AXWebArea") {
            return element;
        }
        if (auto children = copyArrayAttribute(api, element, AXName::children)) {
            for (auto& child : *children) {
                stack.emplace_back(std::move(child), depth + 1);
            }
        }
    }
    return std::nullopt;
}

bool isBrowser(const RunningApplication& application) {
    return application.bundleIdentifier && browserBundleIDs().contains(*application.bundleIdentifier);
}

bool shouldCapture(const RunningApplication& application, const AccessibilityCaptureConfig& cfg,
                   ProcessID ownProcessID) {
    if (application.processID == ownProcessID) {
        return false;
    }
    if (application.bundleIdentifier) {
        const std::string id = lowercased(*application.bundleIdentifier);
        if (std::ranges::any_of(cfg.app_blocklist_bundle_ids,
                                [&](const std::string& entry) { return lowercased(entry) == id; })) {
            return false;
        }
    }
    if (application.localizedName && std::ranges::find(cfg.app_blocklist_names, *application.localizedName) !=
                                         cfg.app_blocklist_names.end()) {
        return false;
    }
    return true;
}

std::optional<std::string> currentPageURL(AccessibilityAPI& api, const AccessibilityElement& window) {
    const auto webArea = findWebArea(api, window);
    if (!webArea) {
        return std::nullopt;
    }
    return readPageAddress(api, *webArea);
}

void walkAccessibilityTree(AccessibilityAPI& api, const AccessibilityElement& element, WalkContext& context,
                           std::int64_t depth) {
    if (depth > context.cfg.max_tree_depth || context.totalChars > context.cfg.max_text_chars ||
        context.visited++ >= maxVisitedElements) {
        return;
    }
    const auto role = copyStringAttribute(api, element, AXName::role);
    if (role && skippedRoles().contains(*role)) {
        return; // secure text fields are never read
    }
    if (const auto subrole = copyStringAttribute(api, element, AXName::subrole);
        subrole && skippedSubroles().contains(*subrole)) {
        return;
    }
    const bool isTextInput = isTextInputRole(role);
    std::optional<std::string> value = copyStringAttribute(api, element, AXName::value);
    if (value && isMaskedText(*value, isTextInput)) {
        return; // a password entry exposed under another role: read no further
    }
    std::optional<std::string> placeholder;
    if (isTextInput) {
        placeholder = copyStringAttribute(api, element, AXName::placeholderValue);
    }
    for (const std::string_view attribute : {AXName::value, AXName::title, AXName::description}) {
        auto text =
            attribute == AXName::value ? std::move(value) : copyStringAttribute(api, element, attribute);
        if (!text || text->empty()) {
            continue;
        }
        if (attribute == AXName::value && isTextInput && placeholder && *text == *placeholder) {
            continue;
        }
        context.totalChars += characterCount(*text);
        context.lines.push_back(std::move(*text));
    }
    if (role == "AXLink") {
        return;
    }
    if (const auto children = copyArrayAttribute(api, element, AXName::children)) {
        for (const auto& child : *children) {
            walkAccessibilityTree(api, child, context, depth + 1);
        }
    }
}

std::string cleanCapturedLines(const std::vector<std::string>& lines, const std::optional<std::string>& url,
                               std::string_view title) {
    std::vector<std::string> knownAddresses;
    if (url) {
        knownAddresses.push_back(*url);
        if (const auto scheme = url->find("://"); scheme != std::string::npos) {
            knownAddresses.push_back(url->substr(scheme + 3));
        }
    }
    std::vector<std::string> kept;
    std::set<std::string, std::less<>> seen;
    for (const std::string& line : lines) {
        std::size_t start = 0;
        while (start <= line.size()) {
            const auto end = std::min(line.find('\n', start), line.size());
            const std::string_view raw = std::string_view(line).substr(start, end - start);
            start = end + 1;
            if (raw.empty()) {
                continue;
            }
            const std::string piece = trimmed(raw);
            const std::int64_t count = characterCount(piece);
            if (count < 2 || isNoise(piece)) {
                continue;
            }
            if (std::ranges::any_of(knownAddresses,
                                    [&](const std::string& address) { return piece.starts_with(address); })) {
                continue;
            }
            if (count >= 8 && title.find(piece) != std::string_view::npos) {
                continue;
            }
            if (!seen.insert(piece).second) {
                continue;
            }
            kept.push_back(piece);
        }
    }
    std::vector<std::string> result;
    std::int64_t lastCount = 0;
    for (std::string& piece : kept) {
        const std::int64_t count = characterCount(piece);
        const bool add = result.empty() || count >= 100 || lastCount < 2 * count ||
                         result.back().find(piece) == std::string::npos;
        if (add) {
            lastCount = count;
            result.push_back(std::move(piece));
        }
    }
    std::string joined;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += result[i];
    }
    return joined;
}

WindowText extractWindowText(AccessibilityAPI& api, const AccessibilityElement& window,
                             std::string_view title, const AccessibilityCaptureConfig& cfg) {
    WindowText result;
    const auto webArea = findWebArea(api, window);
    if (webArea) {
        result.foundWebArea = true;
        result.pageURL = readPageAddress(api, *webArea);
    }
    WalkContext context{{}, 0, cfg};
    walkAccessibilityTree(api, webArea ? *webArea : window, context, 0);
    result.text = cleanCapturedLines(context.lines, result.pageURL, title);
    return result;
}

std::optional<CapturePayload> capturePayload(AccessibilityAPI& api, const RunningApplication& application,
                                             const AccessibilityElement& applicationElement,
                                             std::string_view trigger, const AccessibilityCaptureConfig& cfg,
                                             const WallClock& clock) {
    auto interval = KelvorPerf::ax().beginInterval("ax.capturePayload",
                                                   [&] { return fmt::format("trigger={}", trigger); });
    std::int64_t capturedChars = 0;
    const auto payload = [&]() -> std::optional<CapturePayload> {
        if (!shouldCapture(application, cfg, api.currentProcessID())) {
            return std::nullopt;
        }
        const AccessibilityValue focused = api.copyAttributeValue(applicationElement, AXName::focusedWindow);
        const auto* window = std::get_if<AccessibilityElement>(&focused);
        if (window == nullptr || window->isNull()) {
            return std::nullopt;
        }
        const std::string title = copyStringAttribute(api, *window, AXName::title).value_or("");
        if (containsAnyIgnoringCase(title, cfg.window_title_blocklist_substrings)) {
            return std::nullopt;
        }
        if (copyStringAttribute(api, *window, AXName::subrole) == "AXPrivateWindow") {
            return std::nullopt;
        }
        WindowText extracted = extractWindowText(api, *window, title, cfg);
        if (isBrowser(application) && !extracted.foundWebArea) {
            return std::nullopt;
        }
        if (extracted.pageURL && (containsAnyIgnoringCase(*extracted.pageURL, cfg.url_blocklist_substrings) ||
                                  isBlockedHost(*extracted.pageURL, cfg.url_blocklist_hosts))) {
            return std::nullopt;
        }
        const std::string text(graphemePrefix(
            extracted.text, static_cast<std::size_t>(std::max<std::int64_t>(cfg.max_text_chars, 0))));
        if (!extracted.pageURL && text.empty()) {
            return std::nullopt;
        }
        capturedChars = characterCount(text);
        CapturePayload result = {
            {"ts", std::chrono::duration<double>(clock.now().time_since_epoch()).count()},
            {"app", application.localizedName.value_or("")},
            {"bundle_id", application.bundleIdentifier.value_or("")},
            {"window_title", title},
            {"text", text},
            {"trigger", std::string(trigger)}};
        if (extracted.pageURL) {
            result["url"] = *extracted.pageURL;
        }
        return result;
    }();
    interval.end([&] { return fmt::format("chars={}", capturedChars); });
    return payload;
}

} // namespace kelvor
