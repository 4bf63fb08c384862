#include "onboarding/profile/StartingProfile.h"

#include "util/Text.h"

namespace kelvor::app {

bool StartingAnswers::hasAnyInput() const {
    for (const std::string* answer : {&name, &role, &focus, &notes}) {
        if (!trimmedView(*answer).empty()) {
            return true;
        }
    }
    return false;
}

std::string composeStartingProfile(std::string_view name, std::string_view role, std::string_view focus,
                                   std::string_view notes) {
    std::string profile;
    const auto addLine = [&profile](std::string_view prefix, std::string_view answer) {
        const std::string_view value = trimmedView(answer);
        if (value.empty()) {
            return;
        }
        if (!profile.empty()) {
            profile += '\n';
        }
        profile.append(prefix).append(value);
    };
    addLine("Name: ", name);
    addLine("Role: ", role);
    addLine("Currently working on: ", focus);
    addLine("", notes);
    return profile;
}

std::optional<std::string> profileWithAddition(std::string_view stored, std::string_view addition) {
    const std::string base = trimmed(stored);
    std::string next;
    if (addition.empty()) {
        next = base;
    } else if (base.empty()) {
        next = std::string(addition);
    } else {
        next = base + "\n" + std::string(addition);
    }
    if (next == base) {
        return std::nullopt;
    }
    return next;
}

} // namespace kelvor::app
