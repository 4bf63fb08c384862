#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the chat shows for the agent's tools: plain words and an icon instead
// of the tool's name. Names match exactly (case-sensitive); an unknown name
// reads "Working" / "Done". Pure functions, callable from any thread.
namespace kelvor::app {

// "Searching the web" while the tool runs.
std::string toolActiveLabel(std::string_view toolName);
// "Searched the web" once it has finished.
std::string toolPastLabel(std::string_view toolName);
// The design's symbol name for the tool's badge ("globe").
std::string toolSymbolName(std::string_view toolName);
// A short summary of a tool's result, read from its first line: "Found 3 …"
// gives "3 results" ("1 result"), "No …" gives "No results", anything else none.
std::optional<std::string> toolResultSummary(std::string_view result);

} // namespace kelvor::app
