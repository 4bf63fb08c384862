#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvor {

// A capture folder's own record of what it holds, so that a recording cut
// off by a crash or a power cut can be taken up at the next start: which
// pipeline the folder records, every chunk file as it is opened (its stored
// lane, "me" or "them", and its start on the meeting timeline), every chunk
// once it is registered with the memory engine, and the end of the session.
// One JSON object per line, appended and flushed to the disk as it happens;
// a line cut short by a crash is ignored when read. The file is private
// (0600), made new beside the chunks, never through a link.
// Writing is thread-safe and never throws: a line that cannot be written is
// logged ("meeting capture journal write failed", category "meetings.capture")
// and the recording goes on.
class MeetingCaptureJournal {
public:
    static constexpr std::string_view fileName = "capture-journal.jsonl";

    struct OpenedChunk {
        std::string file; // a chunk file name in the folder
        std::string lane; // "me" or "them"
        std::int64_t startMS = 0;
    };
    struct Contents {
        std::string pipelineID;
        std::vector<OpenedChunk> opened;
        std::set<std::string> registered;
        bool ended = false;
    };

    // Starts the journal of `folder`. Throws std::system_error when the file cannot be made.
    MeetingCaptureJournal(const std::filesystem::path& folder, const std::string& pipelineID);
    ~MeetingCaptureJournal();
    MeetingCaptureJournal(const MeetingCaptureJournal&) = delete;
    MeetingCaptureJournal& operator=(const MeetingCaptureJournal&) = delete;

    void chunkOpened(const std::string& file, const std::string& lane, std::int64_t startMS);
    void chunkRegistered(const std::string& file);
    void ended();

    // A recording writes a few lines a minute: a journal longer than this
    // (days of recording) is read only this far.
    static constexpr std::size_t maxBytes = 4 * 1024 * 1024;

    // What reading a folder's journal gave. A journal is only ever read as a
    // regular file of one link (never through a link, never a FIFO or a
    // device, never a file also named elsewhere), at most maxBytes of it; each
    // chunk file counts once, at its first "opened" line. `found` is none when
    // the folder has no journal, or one that is `unusable`: there but not
    // readable now (no descriptor, an I/O error) or not a journal of ours to
    // read (a link, a FIFO, a file also named elsewhere, a first line naming no
    // pipeline), so nothing may be concluded from it.
    struct Reading {
        std::optional<Contents> found;
        bool unusable = false;
    };
    static Reading read(const std::filesystem::path& folder);

private:
    void append(const std::string& line);

    std::mutex mutex_;
    int descriptor_ = -1; // guarded by mutex_
};

} // namespace kelvor
