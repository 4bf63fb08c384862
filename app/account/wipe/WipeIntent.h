#pragma once

#include <filesystem>
#include <optional>

namespace kelvor::app {

// What a local wipe removes: the data folder and the database in use when
// it was asked for (they may come from the environment of that run), and
// whether the downloaded models go too.
struct WipeRequest {
    std::filesystem::path dataDirectory;
    std::filesystem::path database;
    bool includeModels = false;

    friend bool operator==(const WipeRequest&, const WipeRequest&) = default;
};

// A wipe asked for and not yet finished, kept on disk ("local-wipe.json" in
// the state folder, $XDG_STATE_HOME/Kelvor, 0600) from before its first
// deletion until its last, so that a run that ends part-way leaves it for
// the next start to finish. Not thread-safe: the wipe runs on one thread.
namespace WipeIntent {

[[nodiscard]] std::filesystem::path file();

// Writes the request and flushes the file and its folder to disk; false
// when it could not be kept.
[[nodiscard]] bool record(const WipeRequest& request);

// The request kept, if any. A record that cannot be read gives
// `unreadable`: a wipe was asked for all the same.
[[nodiscard]] std::optional<WipeRequest> recorded(const WipeRequest& unreadable);

// Forgets the request; false when a record is still there.
bool clear();

} // namespace WipeIntent

} // namespace kelvor::app
