#pragma once

#include "util/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace kelvor {

// A failure while reading an archive's entries (damaged data, CRC mismatch,
// or a limit below exceeded).
class ArchiveError : public Error {
public:
    using Error::Error;
};

// Bounds that keep a small archive from unpacking into unbounded memory.
struct ZipLimits {
    std::int64_t maximumEntries = 10'000;
    std::int64_t maximumEntryBytes = 100'000'000;
    std::int64_t maximumTotalBytes = 400'000'000; // over every entry read from one archive
};

// A ZIP archive opened for reading with libzip. Entry sizes are enforced
// while the data is streamed, whatever the directory claims. One archive
// serves one thread at a time.
class ZipArchive {
public:
    // nullptr when the file is not a readable ZIP archive. Throws
    // ArchiveError when its directory lists more entries than allowed.
    static std::unique_ptr<ZipArchive> open(const std::filesystem::path& file, ZipLimits limits = {});

    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    [[nodiscard]] bool contains(std::string_view path) const;

    // The entry's whole content; nullopt when there is no such entry. Throws
    // ArchiveError when it cannot be extracted or exceeds a limit.
    std::optional<std::string> read(std::string_view path);

    // Every entry's path, in the archive's order.
    [[nodiscard]] std::vector<std::string> entryPaths() const;

private:
    ZipArchive(zip* archive, ZipLimits limits) noexcept : archive_(archive), limits_(limits) {}

    zip* archive_;
    ZipLimits limits_;
    std::int64_t bytesRead_ = 0;
};

} // namespace kelvor
