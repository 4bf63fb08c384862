#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace kelvor::toolkit {

// A read-only memory mapping of a whole file, unmapped on destruction.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
    // Whether `range` lies inside the mapping.
    [[nodiscard]] bool holds(std::span<const std::byte> range) const noexcept;
    // Drops the whole pages inside `range` (which must lie inside the mapping) from the process's
    // resident memory; they stay readable, a later read pages them in again from the file.
    void release(std::span<const std::byte> range) const noexcept;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kelvor::toolkit
