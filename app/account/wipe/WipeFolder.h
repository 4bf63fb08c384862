#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvor::app {

// Where a local wipe puts what it removes from a folder before deleting it:
// one folder beside the entries, named after the wipe's random id, so that
// what a later start deletes is only ever what the wipe moved aside, never
// what a later run made in the same places (a file system gives a freed
// inode number to the next file, so no file identity tells them apart).
// The move is a rename within one folder: nothing is copied. Never throws;
// not thread-safe for one folder.
namespace WipeFolder {

// The wipe folder of the wipe `id` in `folder`.
[[nodiscard]] std::filesystem::path in(const std::filesystem::path& folder, const std::string& id);

// Moves each entry (a path relative to `folder`) into `wipeFolder` at the
// same relative path, making the folders on the way (0700). An entry that
// cannot be moved (a mount point, say) is deleted where it lies. False
// when any entry stays in `folder`.
bool moveInto(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& entries,
              const std::filesystem::path& wipeFolder);

// Deletes `path` and everything under it that it can (links themselves,
// never what they point to), going on past what it cannot. False when
// anything stays.
bool deleteTree(const std::filesystem::path& path);

} // namespace WipeFolder

} // namespace kelvor::app
