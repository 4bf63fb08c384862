#include "memory/meetings/MeetingArtifacts.h"

#include "memory/meetings/MeetingCaptureJournal.h"
#include "memory/meetings/WavHeader.h"
#include "platform/paths/AppDirectories.h"
#include "platform/random/SecureRandom.h"
#include "runtime/Log.h"
#include "util/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

// Removes the entry itself: a link is unlinked, a folder removed with its
// contents without following links inside it.
void removeEntry(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) {
        return;
    }
    if (fs::is_directory(status)) {
        fs::remove_all(path, error);
    } else {
        fs::remove(path, error);
    }
}

fs::path normalised(const fs::path& path) {
    return path.lexically_normal();
}

// A chunk file name as the writers make them, nothing that could lead out of its folder.
bool isChunkFileName(const std::string& name) {
    return name.starts_with("chunk-") && name.ends_with(".wav") && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

auto recoveryLog() {
    return Log::category("meetings.capture");
}

// When the entry itself (never a link's target, nor a file also named elsewhere) was last written.
std::optional<std::chrono::system_clock::time_point> lastWritten(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

void keepLatest(std::optional<std::chrono::system_clock::time_point>& latest,
                std::optional<std::chrono::system_clock::time_point> candidate) {
    if (candidate && (!latest || *candidate > *latest)) {
        latest = candidate;
    }
}

// Whether a journal entry names a chunk file of ours with times that can be a chunk's.
bool isPlausibleEntry(const MeetingCaptureJournal::OpenedChunk& opened) {
    // No chunk is longer than maxChunkMS, so its end is always a time.
    return isChunkFileName(opened.file) && (opened.lane == "me" || opened.lane == "them") &&
           opened.startMS >= 0 &&
           opened.startMS <= std::numeric_limits<std::int64_t>::max() - WavHeader::maxChunkMS;
}

} // namespace

MeetingArtifacts::Locations MeetingArtifacts::defaultLocations() {
    return Locations{AppDirectories::cachesDirectory() / "meeting-capture",
                     AppDirectories::cachesDirectory() / "meeting-diarization"};
}

std::optional<std::vector<fs::path>> MeetingArtifacts::listFolder(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::vector<fs::path>{};
        }
        return std::nullopt;
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::vector<fs::path>{}; // a link or a file in the folder's place: nothing of ours in it
    }
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        entries.push_back(it->path());
    }
    if (error) {
        return std::nullopt;
    }
    return entries;
}

MeetingArtifacts::MeetingArtifacts(Locations locations, FolderListing listing)
    : locations_{normalised(locations.captureRoot), normalised(locations.diarizationDirectory)},
      listing_(listing ? std::move(listing) : FolderListing(listFolder)) {}

fs::path MeetingArtifacts::beginCapture(const std::string& pipelineID) {
    if (!AppDirectories::createOwnerOnlyDirectories(locations_.captureRoot)) {
        throw fs::filesystem_error("cannot create the meeting capture folder", locations_.captureRoot,
                                   std::make_error_code(std::errc::permission_denied));
    }
    const std::string meeting = Uuid::isCanonical(pipelineID) ? pipelineID + "-" : std::string();
    const fs::path folder =
        locations_.captureRoot / (std::string(captureFolderPrefix) + meeting + randomUuid().upperText());
    // Created and marked live in one step: a sweep running now never sees it unmarked.
    const std::lock_guard lock(mutex_);
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    liveFolders_.insert(folder);
    return folder;
}

void MeetingArtifacts::endCapture(const fs::path& folder) {
    const std::lock_guard lock(mutex_);
    liveFolders_.erase(normalised(folder));
}

std::optional<std::string> MeetingArtifacts::meetingOfFolder(const fs::path& folder) {
    // "<prefix><meeting id>-<uuid>"; a folder named "<prefix><uuid>" does not tell.
    const std::string name = folder.filename().string();
    constexpr std::size_t idLength = 36;
    if (!name.starts_with(captureFolderPrefix) ||
        name.size() != captureFolderPrefix.size() + 2 * idLength + 1) {
        return std::nullopt;
    }
    const std::string meeting = name.substr(captureFolderPrefix.size(), idLength);
    const std::string_view rest = std::string_view(name).substr(captureFolderPrefix.size() + idLength);
    if (rest.front() != '-' || !Uuid::isCanonical(meeting) || !Uuid::isCanonical(rest.substr(1))) {
        return std::nullopt;
    }
    return meeting;
}

std::optional<fs::path> MeetingArtifacts::captureFolderOf(const std::string& chunkPath) const {
    const fs::path path = normalised(fs::path(chunkPath));
    if (!path.is_absolute() || !path.has_parent_path()) {
        return std::nullopt;
    }
    const fs::path folder = path.parent_path();
    if (folder.parent_path() != locations_.captureRoot ||
        !folder.filename().string().starts_with(captureFolderPrefix)) {
        return std::nullopt;
    }
    return folder;
}

std::set<std::string> MeetingArtifacts::folderNamesOf(const std::set<std::string>& chunkPaths) const {
    std::set<std::string> names;
    for (const std::string& chunkPath : chunkPaths) {
        if (const auto folder = captureFolderOf(chunkPath)) {
            names.insert(folder->filename().string());
        }
    }
    return names;
}

std::optional<std::vector<fs::path>> MeetingArtifacts::captureFolders() const {
    auto entries = listing_(locations_.captureRoot);
    if (!entries) {
        return std::nullopt;
    }
    std::erase_if(*entries, [](const fs::path& entry) {
        return !entry.filename().string().starts_with(captureFolderPrefix);
    });
    // In one order from start to start, so that what a bound leaves out stays out.
    std::ranges::sort(*entries);
    return entries;
}

bool MeetingArtifacts::isRealFolder(const fs::path& folder) {
    // Neither the root nor the capture folder may be a link: a file "inside" a
    // linked folder lies somewhere else.
    std::error_code error;
    const fs::path root = folder.parent_path();
    return fs::is_directory(fs::symlink_status(root, error)) && !error &&
           fs::is_directory(fs::symlink_status(folder, error)) && !error;
}

void MeetingArtifacts::deleteMeetingChunkFiles(const std::vector<std::string>& chunkPaths) {
    std::set<fs::path> folders;
    for (const std::string& chunkPath : chunkPaths) {
        const auto folder = captureFolderOf(chunkPath);
        if (!folder) {
            continue;
        }
        if (isRealFolder(*folder)) {
            removeEntry(normalised(fs::path(chunkPath)));
        }
        folders.insert(*folder);
    }
    for (const fs::path& folder : folders) {
        removeEntry(folder);
    }
}

void MeetingArtifacts::deleteDiarizationTrack(const std::string& pipelineID) {
    if (!Uuid::isCanonical(pipelineID)) {
        return;
    }
    removeEntry(locations_.diarizationDirectory / (pipelineID + ".f32"));
}

void MeetingArtifacts::purgeOrphanedMeetingCaptureArtifacts(const std::set<std::string>& keepPipelineIDs,
                                                            const std::vector<std::string>& liveChunkPaths) {
    purgeOrphanedDiarizationTracks(keepPipelineIDs);
    // One listing decides and removes: what it could not list whole is not swept.
    const auto folders = captureFolders();
    if (!folders) {
        recoveryLog()->error("meeting capture folders unreadable: none swept");
        return;
    }
    std::set<std::string> kept = folderNamesOf({liveChunkPaths.begin(), liveChunkPaths.end()});
    for (const fs::path& folder : *folders) {
        const std::string name = folder.filename().string();
        if (kept.contains(name) || !isRealFolder(folder)) {
            continue;
        }
        const auto named = meetingOfFolder(folder);
        const MeetingCaptureJournal::Reading journal = MeetingCaptureJournal::read(folder);
        if ((named && keepPipelineIDs.contains(*named)) ||
            (journal.found && keepPipelineIDs.contains(journal.found->pipelineID))) {
            kept.insert(name); // a kept meeting's: it may hold audio its recovery has not taken up yet
        } else if (journal.unusable && !named && !keepPipelineIDs.empty()) {
            // Nothing shows whose it is: it may be the audio of any meeting still kept.
            recoveryLog()->error("meeting capture folder kept: its journal cannot be read");
            kept.insert(name);
        }
    }
    removeCaptureFolders(*folders, kept);
}

void MeetingArtifacts::purgeOrphanedDiarizationTracks(const std::set<std::string>& keepPipelineIDs) {
    const auto entries = listing_(locations_.diarizationDirectory);
    if (!entries) {
        return;
    }
    for (const fs::path& path : *entries) {
        if (path.extension() == ".f32" && !keepPipelineIDs.contains(path.stem().string())) {
            removeEntry(path);
        }
    }
}

void MeetingArtifacts::purgeOrphanedCaptureDirectories(const std::set<std::string>& keepFolderNames) {
    if (const auto folders = captureFolders()) {
        removeCaptureFolders(*folders, keepFolderNames);
    }
}

void MeetingArtifacts::removeCaptureFolders(const std::vector<fs::path>& folders,
                                            const std::set<std::string>& keepFolderNames) {
    // Under the lock a capture begins under: a folder listed is live by now or
    // not, and one begun later was not listed.
    const std::lock_guard lock(mutex_);
    for (const fs::path& folder : folders) {
        if (!keepFolderNames.contains(folder.filename().string()) &&
            !liveFolders_.contains(normalised(folder))) {
            removeEntry(folder);
        }
    }
}

void MeetingArtifacts::purgeAllMeetingCaptureArtifacts() {
    removeEntry(locations_.diarizationDirectory);
    {
        const std::lock_guard lock(mutex_);
        liveFolders_.clear();
    }
    purgeOrphanedCaptureDirectories({});
}

MeetingArtifacts::InterruptedCapture MeetingArtifacts::interruptedCapture(
    const std::string& pipelineID, const RegisteredChunks& registered, const std::stop_token& stop,
    const std::function<void(const InterruptedCapture::Chunk&)>& take) const {
    InterruptedCapture found;
    const auto folders = captureFolders();
    if (!folders) {
        recoveryLog()->error("meeting capture folders unreadable");
        found.incomplete = true; // any of them may be this meeting's
        return found;
    }
    const std::set<std::string> ownFolders = folderNamesOf(registered.ofMeeting);
    const std::set<std::string> registeredFolders = folderNamesOf(registered.all);
    std::size_t counted = 0;
    std::size_t skipped = 0;
    for (const fs::path& folder : *folders) {
        if (!isRealFolder(folder)) {
            continue;
        }
        const auto named = meetingOfFolder(folder);
        if (named && *named != pipelineID) {
            continue; // another meeting's by its name
        }
        const MeetingCaptureJournal::Reading journal = MeetingCaptureJournal::read(folder);
        if (!journal.found || journal.found->pipelineID != pipelineID) {
            // Unusable, or naming another meeting in a folder named for this one: what is in
            // it may be this meeting's unless the chunks registered in it show another's.
            const std::string name = folder.filename().string();
            const bool unknown = journal.unusable || (named && journal.found);
            if (unknown && (named || ownFolders.contains(name) || !registeredFolders.contains(name))) {
                recoveryLog()->error("interrupted meeting journal unreadable");
                found.incomplete = true;
            }
            continue;
        }
        keepLatest(found.lastAudio, lastWritten(folder / MeetingCaptureJournal::fileName));
        for (const auto& opened : journal.found->opened) {
            if (stop.stop_requested()) {
                found.stopped = true; // the next start takes up the rest
                return found;
            }
            if (!isPlausibleEntry(opened)) {
                recoveryLog()->error("interrupted meeting chunk entry skipped");
                continue;
            }
            if (++counted > maxChunksPerMeeting) {
                ++skipped;
                continue;
            }
            const fs::path path = folder / opened.file;
            // Read before the repair, which writes the file again.
            const auto written = lastWritten(path);
            if (!written) {
                continue; // transcribed and deleted, never made, or none of ours
            }
            keepLatest(found.lastAudio, written);
            if (journal.found->registered.contains(opened.file) ||
                registered.ofMeeting.contains(path.string())) {
                continue;
            }
            const WavHeader::Repair repaired = WavHeader::repair(path);
            switch (repaired.outcome) {
            case WavHeader::Repair::Outcome::noAudio:
                removeEntry(path);
                continue;
            case WavHeader::Repair::Outcome::notOurs:
                recoveryLog()->error("interrupted meeting chunk skipped");
                continue;
            case WavHeader::Repair::Outcome::failed:
                recoveryLog()->error("interrupted meeting chunk kept for a later try");
                found.incomplete = true;
                continue;
            case WavHeader::Repair::Outcome::repaired:
                break;
            }
            // As the writer ends it: a chunk of less than a millisecond still holds audio.
            const std::int64_t durationMS =
                std::max<std::int64_t>(repaired.layout.frames * 1000 / repaired.layout.sampleRate, 1);
            take({opened.lane, opened.startMS, opened.startMS + durationMS, path.string()});
        }
    }
    if (skipped > 0) {
        recoveryLog()->error("interrupted meeting chunks past the longest meeting skipped: {}", skipped);
    }
    return found;
}

} // namespace kelvor
