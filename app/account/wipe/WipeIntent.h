#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

// What a local wipe removes: the data folder and the database in use when
// it was asked for (they may come from the environment of that run), and
// whether the downloaded models go too.
struct WipeRequest {
    std::filesystem::path dataDirectory{};
    std::filesystem::path database{};
    bool includeModels = false;

    friend bool operator==(const WipeRequest&, const WipeRequest&) = default;
};

// A file by device and inode: the same path may name another file later.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` (links followed); nullopt when there is none.
[[nodiscard]] std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// A wipe asked for and not yet finished, as kept on disk.
struct WipeRecord {
    WipeRequest request{};
    // The steps still to run, by the wipe's step names; absent: every step.
    std::optional<std::vector<std::string>> pending{};
    // Runs of the wipe that ended with a step undone.
    int failedRuns = 0;
    // The database file when the wipe was asked for, if there was one.
    std::optional<FileIdentity> database{};
    // False when the file was no record Kelvor writes (then `request` is the
    // caller's stand-in and every step is pending).
    bool readable = true;

    friend bool operator==(const WipeRecord&, const WipeRecord&) = default;
};

// A wipe asked for and not yet finished, kept on disk ("local-wipe.json" in
// the state folder, $XDG_STATE_HOME/Kelvor, 0600) from before its first
// deletion until its last, so that a run that ends part-way leaves it for
// the next start to finish. Written by an earlier run, it is read as
// untrusted: only a small regular file named directly is read at all. Not
// thread-safe: the wipe runs on one thread.
namespace WipeIntent {

// Records are a few hundred bytes; anything larger was not written by Kelvor.
inline constexpr std::size_t maxRecordBytes = 4096;

[[nodiscard]] std::filesystem::path file();

// Writes the record and flushes the file and its folder to disk; false
// when it could not be kept.
[[nodiscard]] bool record(const WipeRecord& record);
[[nodiscard]] bool record(const WipeRequest& request);

// The record kept, if any. Anything at its place that is not a record Kelvor
// writes (unparseable, too large, a link, a FIFO, a folder) gives `unreadable`
// with every step pending: a wipe was asked for all the same.
[[nodiscard]] std::optional<WipeRecord> recorded(const WipeRequest& unreadable);

// Forgets the record; false when one is still there.
bool clear();

} // namespace WipeIntent

} // namespace kelvor::app
