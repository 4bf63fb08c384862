#include "shell/LogFiles.h"

#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"

#include <cstdio>
#include <fcntl.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

// The file's sink, with every line at info and above written through to the
// file as it is logged: after a crash or a kill the log still tells what the
// run did. Lower lines wait in the buffer for the next such line.
class WrittenThroughSink final : public spdlog::sinks::sink {
public:
    explicit WrittenThroughSink(std::shared_ptr<spdlog::sinks::sink> file) : file_(std::move(file)) {}

    void log(const spdlog::details::log_msg& message) override {
        file_->log(message);
        if (message.level >= spdlog::level::info) {
            file_->flush();
        }
    }
    void flush() override { file_->flush(); }
    void set_pattern(const std::string& pattern) override { file_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        file_->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> file_;
};

} // namespace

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
        Log::addSink(
            std::make_shared<WrittenThroughSink>(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                file.string(), 5 * 1024 * 1024, 2, false, ownerOnly)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return file;
}

} // namespace kelvor::app
