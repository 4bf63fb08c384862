#include "memory/meetings/MeetingCaptureJournal.h"

#include "runtime/Log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvor {

namespace {

bool writeLine(int descriptor, const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t now = ::write(descriptor, line.data() + written, line.size() - written);
        if (now < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(now);
    }
    return ::fdatasync(descriptor) == 0;
}

} // namespace

MeetingCaptureJournal::MeetingCaptureJournal(const std::filesystem::path& folder,
                                             const std::string& pipelineID) {
    const std::filesystem::path path = folder / fileName;
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create a meeting capture journal");
    }
    append(nlohmann::json{{"pipeline_id", pipelineID}}.dump());
    // The folder's entry for the new file must reach the disk too.
    if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

MeetingCaptureJournal::~MeetingCaptureJournal() {
    const std::lock_guard lock(mutex_);
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void MeetingCaptureJournal::append(const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (descriptor_ < 0 || !writeLine(descriptor_, line + "\n")) {
        Log::category("meetings.capture")->error("meeting capture journal write failed");
    }
}

void MeetingCaptureJournal::chunkOpened(const std::string& file, const std::string& lane,
                                        std::int64_t startMS) {
    append(nlohmann::json{{"opened", file}, {"lane", lane}, {"start_ms", startMS}}.dump());
}

void MeetingCaptureJournal::chunkRegistered(const std::string& file) {
    append(nlohmann::json{{"registered", file}}.dump());
}

void MeetingCaptureJournal::ended() {
    append(nlohmann::json{{"ended", true}}.dump());
}

MeetingCaptureJournal::Reading MeetingCaptureJournal::read(const std::filesystem::path& folder) {
    Reading reading;
    const int descriptor =
        ::open((folder / fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        reading.unusable = errno != ENOENT;
        return reading;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        ::close(descriptor);
        reading.unusable = true;
        return reading;
    }
    std::string text;
    char block[4096];
    while (text.size() < maxBytes) {
        const ssize_t got = ::read(descriptor, block, std::min(sizeof block, maxBytes - text.size()));
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(descriptor);
            reading.unusable = true;
            return reading;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    if (text.size() >= maxBytes) {
        Log::category("meetings.capture")->error("meeting capture journal read in part");
    }
    Contents contents;
    std::set<std::string> seen;
    std::size_t from = 0;
    bool first = true;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            break; // cut short by a crash
        }
        const nlohmann::json line =
            nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(from),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        from = end + 1;
        if (first) {
            first = false;
            const auto id = line.is_object() ? line.find("pipeline_id") : line.end();
            if (id == line.end() || !id->is_string()) {
                reading.unusable = true;
                return reading;
            }
            contents.pipelineID = id->get<std::string>();
            continue;
        }
        if (!line.is_object()) {
            continue;
        }
        const auto opened = line.find("opened");
        const auto lane = line.find("lane");
        const auto start = line.find("start_ms");
        if (opened != line.end() && opened->is_string() && lane != line.end() && lane->is_string() &&
            start != line.end() && start->is_number_integer()) {
            if (seen.insert(opened->get<std::string>()).second) {
                contents.opened.push_back(
                    {opened->get<std::string>(), lane->get<std::string>(), start->get<std::int64_t>()});
            }
        } else if (const auto registered = line.find("registered");
                   registered != line.end() && registered->is_string()) {
            contents.registered.insert(registered->get<std::string>());
        } else if (line.contains("ended")) {
            contents.ended = true;
        }
    }
    if (first) {
        reading.unusable = true; // not even its first line: nothing tells whose it is
    } else {
        reading.found = std::move(contents);
    }
    return reading;
}

} // namespace kelvor
