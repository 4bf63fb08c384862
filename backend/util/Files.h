#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// Replaces the file's contents all at once: written to a temporary file beside
// it (mode 0600), flushed, then renamed over it, so a crash leaves either the
// old or the new contents, never a mix. The folder must exist. Throws
// std::filesystem::filesystem_error on failure (no temporary file is left).
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

} // namespace kelvor
