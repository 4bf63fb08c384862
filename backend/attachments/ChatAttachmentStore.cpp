#include "attachments/ChatAttachmentStore.h"

#include "attachments/ChatAttachmentError.h"
#include "platform/paths/AppDataEntries.h"
#include "platform/paths/AppDirectories.h"
#include "util/FileDescriptor.h"
#include "util/Text.h"
#include "util/Uuid.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view operationNotCompleted = "The operation couldn't be completed";

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void requireUuid(std::string_view id) {
    if (!Uuid::isCanonical(id)) {
        throw ChatAttachmentError::invalidIdentifier(std::string(id));
    }
}

// Refuses any path that does not resolve to something strictly inside the attachments folder.
void requireInsideStore(const fs::path& path) {
    const fs::path root = fs::weakly_canonical(ChatAttachmentStore::attachmentsDirectory());
    const fs::path target = fs::weakly_canonical(path);
    const fs::path relative = target.lexically_relative(root);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                "path outside the attachments folder: " + path.string());
    }
}

fs::path sessionFolder(std::string_view sessionID) {
    requireUuid(sessionID);
    return ChatAttachmentStore::attachmentsDirectory() / std::string(sessionID);
}

fs::path attachmentFolder(std::string_view sessionID, std::string_view attachmentID) {
    requireUuid(attachmentID);
    return sessionFolder(sessionID) / std::string(attachmentID);
}

void removeFolder(const fs::path& folder) {
    requireInsideStore(folder);
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) {
        return;
    }
    fs::remove_all(folder);
}

bool allowedInFileName(char32_t c) {
    return c == U'.' || c == U'-' || c == U'_' || c == U' ' || isAlphanumeric(c);
}

// Copies at most limit + 1 bytes, so a source that grows (or a device that
// never ends) cannot fill the disk; returns the bytes written.
std::int64_t copyCapped(int from, int to, std::int64_t limit) {
    std::array<char, 1 << 16> buffer{};
    std::int64_t total = 0;
    while (total <= limit) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("could not read the attached file");
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("could not write the attachment copy");
            }
            done += put;
        }
        total += got;
    }
    return total;
}

} // namespace

fs::path ChatAttachmentStore::attachmentsDirectory() {
    return AppDirectories::appDataDirectory() / AppDataEntries::attachments;
}

fs::path ChatAttachmentStore::importFile(std::string_view sessionID, std::string_view attachmentID,
                                         const fs::path& source, std::string_view fileName) {
    const fs::path folder = attachmentFolder(sessionID, attachmentID);

    // Non-blocking, so a FIFO or device never holds the caller in open(); only
    // a regular file is read.
    const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (input.get() < 0) {
        throwErrno("could not open " + source.string());
    }
    struct stat sourceStat {};
    if (::fstat(input.get(), &sourceStat) != 0) {
        throwErrno("could not read the size of " + source.string());
    }
    if (S_ISDIR(sourceStat.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), source.string());
    }
    if (!S_ISREG(sourceStat.st_mode)) {
        throw ChatAttachmentError::unreadableFile("not a regular file: " + source.string());
    }
    if (const int flags = ::fcntl(input.get(), F_GETFL); flags >= 0) {
        ::fcntl(input.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    if (sourceStat.st_size > ChatAttachmentError::maximumFileSize) {
        throw ChatAttachmentError::fileTooLarge(sourceStat.st_size);
    }

    requireInsideStore(folder);
    if (!AppDirectories::createOwnerOnlyDirectories(folder)) {
        throwErrno("could not create " + folder.string());
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);

    const fs::path destination = folder / sanitizedFileName(fileName);
    requireInsideStore(destination);
    std::error_code ec;
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
        fs::remove(destination);
    }

    std::int64_t copied = 0;
    {
        const FileDescriptor output(::open(
            destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (output.get() < 0) {
            throwErrno("could not create " + destination.string());
        }
        if (::fchmod(output.get(), S_IRUSR | S_IWUSR) != 0) {
            throwErrno("could not restrict " + destination.string());
        }
        copied = copyCapped(input.get(), output.get(), ChatAttachmentError::maximumFileSize);
        // The copy keeps the source's content time, as a file manager's copy does.
        const std::array<timespec, 2> times{sourceStat.st_atim, sourceStat.st_mtim};
        ::futimens(output.get(), times.data());
    }
    if (copied > ChatAttachmentError::maximumFileSize) {
        fs::remove_all(folder, ec);
        throw ChatAttachmentError::fileTooLarge(std::max<std::int64_t>(copied, sourceStat.st_size));
    }
    return destination;
}

ChatAttachmentStore::FileIdentity ChatAttachmentStore::fileIdentity(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throwErrno("could not read " + file.string());
    }
    const double modifiedAt =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return {static_cast<std::int64_t>(info.st_size), modifiedAt};
}

void ChatAttachmentStore::removeSessionFiles(std::string_view sessionID) {
    removeFolder(sessionFolder(sessionID));
}

void ChatAttachmentStore::removeAttachmentFiles(std::string_view sessionID, std::string_view attachmentID) {
    removeFolder(attachmentFolder(sessionID, attachmentID));
}

std::string ChatAttachmentStore::userFacingMessage(const std::exception& error) {
    std::string text = error.what();
    if (!text.empty() && !text.starts_with(operationNotCompleted)) {
        return text;
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().message();
    }
    return text.empty() ? std::string("Unknown error") : text;
}

std::string ChatAttachmentStore::userFacingMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userFacingMessage(e);
    } catch (...) {
        return "Unknown error";
    }
}

std::string ChatAttachmentStore::sanitizedFileName(std::string_view name) {
    const std::string_view trimmedName = trimmedView(name);
    std::string mapped;
    mapped.reserve(trimmedName.size());
    for (std::size_t i = 0; i < trimmedName.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(trimmedName, i);
        if (allowedInFileName(c)) {
            mapped.append(trimmedName.substr(start, i - start));
        } else {
            mapped.push_back('_');
        }
    }
    std::string result;
    result.reserve(mapped.size());
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        result.push_back(mapped[i]);
        if (mapped[i] == ' ' && i + 1 < mapped.size() && mapped[i + 1] == ' ') {
            ++i; // one left-to-right pass: two spaces become one
        }
    }
    if (result.empty() || result == "." || result == "..") {
        return "attachment";
    }
    return result;
}

} // namespace kelvor
