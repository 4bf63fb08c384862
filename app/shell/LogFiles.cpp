#include "shell/LogFiles.h"

#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"

#include <cstdio>
#include <fcntl.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {

std::optional<std::filesystem::path> installLogFiles() {
    const std::filesystem::path folder = AppDirectories::logsDirectory();
    if (!AppDirectories::createOwnerOnlyDirectories(folder)) {
        return std::nullopt;
    }
    const std::filesystem::path file = folder / "kelvor.log";
    // Created owner-only before the sink opens it.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return std::nullopt;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    // The sink opens a fresh file at each roll-over with the umask's mode.
    spdlog::file_event_handlers ownerOnly;
    ownerOnly.after_open = [](const spdlog::filename_t&, std::FILE* opened) {
        ::fchmod(::fileno(opened), S_IRUSR | S_IWUSR);
    };
    try {
        Log::addSink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), 5 * 1024 * 1024, 2,
                                                                            false, ownerOnly));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return file;
}

} // namespace kelvor::app
