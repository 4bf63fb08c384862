#include "util/Files.h"

#include "util/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// mkstemp's placeholder: six letters or digits after the target's name and a dot.
constexpr std::string_view temporarySuffix = ".XXXXXX";

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target) : path_(target.string() + std::string(temporarySuffix)) {
        std::string pattern = path_.string();
        descriptor_ = ::mkstemp(pattern.data());
        if (descriptor_ < 0) {
            fail("cannot create a temporary file", target, errno);
        }
        path_ = pattern;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        closeDescriptor();
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }

    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

    int closeDescriptor() noexcept {
        int result = 0;
        if (descriptor_ >= 0) {
            result = ::close(descriptor_);
            descriptor_ = -1;
        }
        return result;
    }
    void markRenamed() noexcept { renamed_ = true; }

private:
    fs::path path_;
    int descriptor_ = -1;
    bool renamed_ = false;
};

} // namespace

namespace {

// The contents in a flushed, closed temporary file beside `path`, mode 0600.
void fillTemporary(TemporaryFile& temporary, std::string_view contents) {
    if (::fchmod(temporary.descriptor(), S_IRUSR | S_IWUSR) != 0) {
        fail("cannot set the mode of a temporary file", temporary.path(), errno);
    }
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n =
            ::write(temporary.descriptor(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write a temporary file", temporary.path(), errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(temporary.descriptor()) != 0) {
        fail("cannot flush a temporary file", temporary.path(), errno);
    }
    if (temporary.closeDescriptor() != 0) {
        fail("cannot close a temporary file", temporary.path(), errno);
    }
}

} // namespace

void writeFileAtomically(const fs::path& path, std::string_view contents) {
    TemporaryFile temporary(path);
    fillTemporary(temporary, contents);
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        fail("cannot replace the file", path, errno);
    }
    temporary.markRenamed();
}

bool createFileAtomically(const fs::path& path, std::string_view contents) {
    TemporaryFile temporary(path);
    fillTemporary(temporary, contents);
    // A hard link never replaces an existing name, unlike rename.
    if (::link(temporary.path().c_str(), path.c_str()) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    fail("cannot create the file", path, errno);
}

bool isTemporaryFileOf(std::string_view name, std::string_view target) {
    if (name.size() != target.size() + temporarySuffix.size() || !name.starts_with(target) ||
        name[target.size()] != '.') {
        return false;
    }
    return std::ranges::all_of(name.substr(target.size() + 1), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::optional<std::string> readSmallRegularFile(const fs::path& path, std::size_t maxBytes) {
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
        return std::nullopt;
    }
    // The size may change while it is read: at most one byte past the cap is read.
    std::string contents(maxBytes + 1, '\0');
    std::size_t used = 0;
    while (used < contents.size()) {
        const ssize_t n = ::read(file.get(), contents.data() + used, contents.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    if (used > maxBytes) {
        return std::nullopt;
    }
    contents.resize(used);
    return contents;
}

std::string readWholeFile(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        fail("cannot open the file", path, errno);
    }
    std::string contents;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(descriptor);
            fail("cannot read the file", path, error);
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(descriptor);
    return contents;
}

} // namespace kelvor
