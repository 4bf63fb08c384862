#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvor::app {

// The four answers of the starting-context step, as typed.
struct StartingAnswers {
    std::string name;
    std::string role;
    std::string focus;
    std::string notes;

    // Whether any answer holds more than white space.
    [[nodiscard]] bool hasAnyInput() const;
};

// The lines the answers add to the profile: "Name: …", "Role: …",
// "Currently working on: …" and the notes as they are, each only when its
// trimmed answer is not empty, joined by single newlines; empty without answers.
std::string composeStartingProfile(std::string_view name, std::string_view role, std::string_view focus,
                                   std::string_view notes);

// The stored profile (trimmed) with `addition` on a line of its own after it;
// none when that changes nothing, so nothing needs saving.
std::optional<std::string> profileWithAddition(std::string_view stored, std::string_view addition);

} // namespace kelvor::app
