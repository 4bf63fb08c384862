#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// Replaces the file at `path` with `contents` atomically: the bytes go to a
// private temporary file in the same folder, are flushed to disk and renamed
// over the target, so readers see the old file or the new one, never a part.
// The file gets mode 0600. Throws std::filesystem::filesystem_error on failure
// (the temporary file is removed).
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Creates the file at `path` with `contents`, whole and at once, only when no
// file of that name exists: returns false and changes nothing when one does
// (whatever another writer put there stays). Mode 0600. Throws
// std::filesystem::filesystem_error on any other failure.
bool createFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Whether `name` is that of a temporary file the two writes above make for
// `target` (its name, a dot and six letters or digits), as a crash leaves it.
[[nodiscard]] bool isTemporaryFileOf(std::string_view name, std::string_view target);

// The whole file. Throws std::filesystem::filesystem_error when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// The whole file when it is a regular file of at most `maxBytes`, named
// directly (not through a link); nullopt for anything else: missing,
// unreadable, a link, a FIFO, a device, larger. Never blocks on what it finds
// and never reads past `maxBytes` + 1 bytes, for files an earlier run left
// (a crash can leave them in any state).
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace kelvor
