#include "toolkit/MappedFile.h"

#include "toolkit/ToolkitError.h"
#include "util/FileDescriptor.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::toolkit {

MappedFile::MappedFile(const std::filesystem::path& path) : path_(path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw ToolkitError("cannot open '" + path.string() + "': " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw ToolkitError("cannot read the size of '" + path.string() + "': " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw ToolkitError("'" + path.string() + "' is not a regular file");
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) {
        return;
    }
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapping == MAP_FAILED) {
        throw ToolkitError("cannot map '" + path.string() + "': " + std::strerror(errno));
    }
    data_ = static_cast<const std::byte*>(mapping);
}

bool MappedFile::holds(std::span<const std::byte> range) const noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(range.data());
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    return data_ != nullptr && begin >= start && begin + range.size() <= start + size_;
}

void MappedFile::release(std::span<const std::byte> range) const noexcept {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages: the pages at the ends may hold the neighbours' bytes, still in use.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(range.data()) + page - 1) / page * page;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(range.data()) + range.size()) / page * page;
    if (last > first) {
        // The mapping is private and never written, so its pages are the file's own: dropping
        // them loses nothing.
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::byte*>(data_), size_);
    }
}

} // namespace kelvor::toolkit
