#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

// The files a meeting leaves on disk: one capture folder per capture session
// ("kelvor-meeting-capture-", the meeting's id when known, and a UUID) under a
// private capture root, holding its chunk WAV files and its journal, and one
// diarisation track per pipeline ("<id>.f32").
// Removal is confined to those two folders: paths the database names outside
// them are ignored, symbolic links are removed as links and never followed,
// and ids that would become file names are accepted only in UUID form.
// Capture folders of sessions still recording are registered as live and never
// purged. A folder is listed whole or not at all: a listing that fails part-way
// removes nothing. Other file-system failures are ignored. Thread-safe.
class MeetingArtifacts {
public:
    static constexpr std::string_view captureFolderPrefix = "kelvor-meeting-capture-";

    // Our writers cut each of a meeting's two lanes into chunks of chunkMS (the
    // last one shorter, one a little longer by a buffer), and a meeting records
    // for a day at most: no meeting of ours has more chunks than
    // maxChunksPerMeeting, and a journal naming more is not ours past that.
    static constexpr std::int64_t chunkMS = 30'000;
    static constexpr std::int64_t longestMeetingMS = 24LL * 60 * 60 * 1000;
    static constexpr std::size_t maxChunksPerMeeting = 2 * longestMeetingMS / chunkMS;

    struct Locations {
        std::filesystem::path captureRoot;          // folders 0700
        std::filesystem::path diarizationDirectory; // "<id>.f32" files
    };
    // The caches folder's "meeting-capture" and "meeting-diarization".
    static Locations defaultLocations();

    // Every entry of a folder, or none when the folder could not be listed
    // whole (a folder that is not there holds nothing; one that is a link is
    // not ours and holds nothing either).
    using FolderListing =
        std::function<std::optional<std::vector<std::filesystem::path>>(const std::filesystem::path&)>;
    static std::optional<std::vector<std::filesystem::path>> listFolder(const std::filesystem::path& folder);

    explicit MeetingArtifacts(Locations locations, FolderListing listing = listFolder);

    [[nodiscard]] const Locations& locations() const noexcept { return locations_; }

    // A new capture folder (0700, the root created 0700 when missing), live
    // until endCapture, named after `pipelineID` when it is a UUID so that the
    // folder is known as that meeting's whatever its journal shows. Throws
    // std::filesystem::filesystem_error when it cannot be made.
    std::filesystem::path beginCapture(const std::string& pipelineID = {});
    void endCapture(const std::filesystem::path& folder);

    // The meeting a capture folder was made for, when its name tells.
    static std::optional<std::string> meetingOfFolder(const std::filesystem::path& folder);

    // Removes the chunk files, then every distinct capture folder that held one, whole.
    void deleteMeetingChunkFiles(const std::vector<std::string>& chunkPaths);
    void deleteDiarizationTrack(const std::string& pipelineID);
    // Removes tracks of pipelines not kept, and the capture folders it can
    // prove belong to no meeting kept and hold no registered chunk: a folder is
    // kept while it is live, holds a live chunk, or is a kept meeting's by its
    // name or journal; one whose journal is there but unusable and whose name
    // does not tell whose it is stays while any meeting is kept (logged).
    void purgeOrphanedMeetingCaptureArtifacts(const std::set<std::string>& keepPipelineIDs,
                                              const std::vector<std::string>& liveChunkPaths);
    // Removes every "<id>.f32" track whose id is not kept; other entries stay.
    void purgeOrphanedDiarizationTracks(const std::set<std::string>& keepPipelineIDs);
    // Removes every capture folder whose name is not kept, except those of
    // sessions still recording.
    void purgeOrphanedCaptureDirectories(const std::set<std::string>& keepFolderNames);
    // The local data wipe: the whole track folder and every capture folder,
    // also those of a session still recording.
    void purgeAllMeetingCaptureArtifacts();

    // What a recording of a meeting cut off by a crash left in its capture
    // folders (found by their names and journals, MeetingCaptureJournal).
    // Every chunk file opened and never registered (nor among the meeting's
    // registered paths) is made readable again (WavHeader::repair) and handed
    // to `take` with its end on the timeline from its length, in the order they
    // were opened, each once and at most maxChunksPerMeeting of the meeting's
    // chunks in all (the rest logged and skipped); `lastAudio` is when its
    // audio was last written (the newest write of its chunk files and
    // journals). Files left by a crash are taken for no more than they show: a
    // chunk file that provably holds no audio is removed; one that is not ours
    // (a link, a FIFO, a file also named elsewhere, a foreign or implausible
    // header), and an entry whose times make no sense, are logged and skipped,
    // the file left alone. What cannot be read now is kept, logged, and marks
    // the capture `incomplete`: a chunk file of the meeting, the capture root,
    // or a folder whose journal is there but unusable (unreadable, a link, a
    // FIFO, a file also named elsewhere, a first line naming no meeting) unless
    // its name or the registered chunks in it show it is another meeting's.
    // The stop is checked before each chunk: once asked, what is left is not
    // looked at and the capture says `stopped`.
    struct InterruptedCapture {
        struct Chunk {
            std::string lane; // "me" or "them"
            std::int64_t startMS = 0;
            std::int64_t endMS = 0;
            std::string path;
        };
        std::optional<std::chrono::system_clock::time_point> lastAudio;
        bool incomplete = false;
        bool stopped = false;
    };
    struct RegisteredChunks {
        std::set<std::string> ofMeeting; // the meeting's own chunk paths
        std::set<std::string> all;       // every meeting's
    };
    InterruptedCapture
    interruptedCapture(const std::string& pipelineID, const RegisteredChunks& registered,
                       const std::stop_token& stop,
                       const std::function<void(const InterruptedCapture::Chunk&)>& take) const;

private:
    // The capture folder a chunk path lies in (directly under the root), if any.
    [[nodiscard]] std::optional<std::filesystem::path> captureFolderOf(const std::string& chunkPath) const;
    // The names of the capture folders these chunk paths lie in.
    [[nodiscard]] std::set<std::string> folderNamesOf(const std::set<std::string>& chunkPaths) const;
    // The capture folders under the root, by name; none when the root could not be listed whole.
    [[nodiscard]] std::optional<std::vector<std::filesystem::path>> captureFolders() const;
    static bool isRealFolder(const std::filesystem::path& folder);
    // Removes the listed capture folders not kept and not live.
    void removeCaptureFolders(const std::vector<std::filesystem::path>& folders,
                              const std::set<std::string>& keepFolderNames);

    const Locations locations_;
    const FolderListing listing_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> liveFolders_; // guarded by mutex_
};

} // namespace kelvor
