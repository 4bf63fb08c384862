#include "meetings/calls/CallApps.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kelvor::CallApps {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Linux ids (lower case) of each table application.
const std::map<std::string, std::string>& linuxAliases() {
    static const std::map<std::string, std::string> aliases = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
            {"us.zoom.xos", {"zoom", "zoom.real", "zoomlauncher", "us.zoom.zoom"}},
            {"com.microsoft.teams",
             {"teams", "teams-insiders", "teams-for-linux", "com.github.ismaelmartinez.teams_for_linux"}},
            {"net.whatsapp.WhatsApp",
             {"whatsapp-for-linux", "com.github.eneshecan.whatsappforlinux", "zapzap", "com.rtosta.zapzap"}},
            {"com.cisco.webexmeetingsapp", {"webex", "ciscocollabhost", "com.cisco.webex"}},
            {"com.google.Chrome",
             {"google-chrome", "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable",
              "chrome"}},
            {"com.microsoft.edgemac",
             {"microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta", "microsoft-edge-dev",
              "msedge", "com.microsoft.edge"}},
            {"com.brave.Browser", {"brave-browser", "brave", "brave-browser-stable"}},
            {"org.chromium.Chromium", {"chromium", "chromium-browser"}},
            {"org.mozilla.firefox", {"firefox", "firefox-esr", "firefox-bin"}},
        };
        std::map<std::string, std::string> out;
        for (const auto& [identifier, ids] : groups) {
            for (const std::string& id : ids) {
                out.emplace(id, identifier);
            }
        }
        for (const auto& [identifier, name] : table()) {
            out.emplace(lowered(identifier), identifier);
        }
        return out;
    }();
    return aliases;
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& table() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"us.zoom.xos", "Zoom"},
        {"com.microsoft.teams", "Microsoft Teams"},
        {"com.microsoft.teams2", "Microsoft Teams"},
        {"com.apple.FaceTime", "FaceTime"},
        {"net.whatsapp.WhatsApp", "WhatsApp"},
        {"WhatsApp.WhatsApp", "WhatsApp"},
        {"com.cisco.webexmeetingsapp", "Webex"},
        {"com.webex.meetingmanager", "Webex"},
        {"com.google.Chrome", "Google Chrome"},
        {"com.apple.Safari", "Safari"},
        {"company.thebrowser.Browser", "Arc"},
        {"com.microsoft.edgemac", "Microsoft Edge"},
        {"com.brave.Browser", "Brave"},
        {"org.chromium.Chromium", "Chromium"},
        {"org.mozilla.firefox", "Firefox"},
    };
    return rows;
}

std::optional<std::string> appName(std::string_view identifier) {
    for (const auto& [id, name] : table()) {
        if (id == identifier) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> identifierForLinuxApplicationID(std::string_view applicationID) {
    if (appName(applicationID)) {
        return std::string(applicationID);
    }
    const auto& aliases = linuxAliases();
    if (const auto it = aliases.find(lowered(applicationID)); it != aliases.end()) {
        return it->second;
    }
    return std::nullopt;
}

} // namespace kelvor::CallApps
