#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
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

// A wipe asked for and not yet finished, as kept on disk.
struct WipeRecord {
    WipeRequest request{};
    // A random id (a lower-case UUID) given when the wipe is asked for: it
    // names the wipe's folders and goes into its fingerprint of the key.
    // Empty in a record of an earlier version, which had none.
    std::string id{};
    // The steps still to run, by the wipe's step names; absent: every step.
    std::optional<std::vector<std::string>> pending{};
    // Runs of the wipe that ended with a step undone.
    int failedRuns = 0;
    // By step: the wipe folders it moved what it removes into, not yet deleted.
    std::map<std::string, std::vector<std::filesystem::path>> wipeFolders{};
    // A digest of the id and the database key the wipe found: a key with
    // another digest is a later run's.
    std::optional<std::string> keyFingerprint{};
    // A run has started since the wipe (its store may have made a database
    // and a key): whatever lies at Kelvor's places may now be that run's.
    bool laterRunBegan = false;
    // False when the file was no record Kelvor writes (then `request` is the
    // caller's stand-in, and every step is pending).
    bool readable = true;

    friend bool operator==(const WipeRecord&, const WipeRecord&) = default;
};

// A wipe asked for and not yet finished, kept on disk ("local-wipe.json" in
// the state folder, $XDG_STATE_HOME/Kelvor, 0600) from before its first
// deletion until its last, so that a run that ends part-way leaves it for
// the next start to finish. Written by an earlier run, it is read as
// untrusted: only a small regular file named directly is read at all, its
// counts must lie in range and a wipe folder it names must carry the
// record's own id. Thread-safe: one lock orders every read and write of
// the file in this process.
namespace WipeIntent {

// Records are a few hundred bytes; anything larger was not written by Kelvor.
inline constexpr std::size_t maxRecordBytes = 4096;
// Later starts that try again what a wipe left undone.
inline constexpr int maxRetries = 3;

[[nodiscard]] std::filesystem::path file();

// Writes the record and flushes the file and its folder to disk; false
// when it could not be kept.
[[nodiscard]] bool record(const WipeRecord& record);
// A new wipe of `request` under a fresh id.
[[nodiscard]] bool record(const WipeRequest& request);

// The record kept, if any. Anything at its place that is not a record Kelvor
// writes (unparseable, too large, a link, a FIFO, a folder, a count out of
// range) gives `unreadable` with every step pending: a wipe was asked for
// all the same.
[[nodiscard]] std::optional<WipeRecord> recorded(const WipeRequest& unreadable);

// Applies `change` to the record of the wipe `id`, if that is the one kept:
// writes it back when `change` returns true, forgets it when false. Nothing
// happens (false) when another wipe's record, or none, is kept.
bool update(const std::string& id, const std::function<bool(WipeRecord&)>& change);

// Forgets the record; false when one is still there.
bool clear();

} // namespace WipeIntent

} // namespace kelvor::app
