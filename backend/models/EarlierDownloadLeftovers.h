#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvor {

// Earlier versions staged downloads inside the models folder: for a model x
// they made the folder "x.download", the lock file "x.download.lock" and, while
// replacing a damaged copy, folders "x.replaced-<uuid>". Downloads now stage
// outside it, so these are only ever leftovers; being in the models folder, a
// name like them could also be a model's, so only the registry's own model
// names tell them apart.
//
// Removes those of every registry model x (or only of `model`) whose name is
// not itself a registry model's, unless an earlier version still downloading x
// holds its lock (its flock is tried, never waited for; a lock file is never
// created). Symbolic links and entries of another kind than the earlier
// version made are left alone. Never fails; safe from any thread.
void removeEarlierDownloadLeftovers(const std::filesystem::path& modelsFolder,
                                    std::optional<std::string_view> model = std::nullopt);

} // namespace kelvor
