#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace kelvor::SettingsFile {

// Creates the file's folder and missing parents (0700 for those created);
// throws CaptureSettingsError when it cannot.
void createFolder(const std::filesystem::path& file);

// The file's JSON, or none when no file exists. Throws CaptureSettingsError
// when it cannot be read or is not JSON.
std::optional<nlohmann::json> read(const std::filesystem::path& file);

// Writes `value` pretty-printed with sorted keys, atomically, mode 0600.
// Throws CaptureSettingsError on failure.
void write(const std::filesystem::path& file, const nlohmann::json& value);

// Writes `value` as `write` does, but only when no file exists: returns false
// and leaves the file alone when one does (a writer got there first).
bool create(const std::filesystem::path& file, const nlohmann::json& value);

} // namespace kelvor::SettingsFile
