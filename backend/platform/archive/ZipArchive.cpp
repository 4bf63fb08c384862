#include "platform/archive/ZipArchive.h"

#include <array>
#include <fmt/format.h>
#include <zip.h>

namespace kelvor {

namespace {

struct EntryCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

} // namespace

std::unique_ptr<ZipArchive> ZipArchive::open(const std::filesystem::path& file, ZipLimits limits) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return nullptr;
    }
    std::unique_ptr<ZipArchive> result(new ZipArchive(archive, limits));
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    if (entries > limits.maximumEntries) {
        throw ArchiveError(
            fmt::format("archive has too many entries ({}; at most {})", entries, limits.maximumEntries));
    }
    return result;
}

ZipArchive::~ZipArchive() {
    zip_discard(archive_);
}

bool ZipArchive::contains(std::string_view path) const {
    return zip_name_locate(archive_, std::string(path).c_str(), 0) >= 0;
}

std::optional<std::string> ZipArchive::read(std::string_view path) {
    const std::string name(path);
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<zip_file_t, EntryCloser> entry(
        zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0));
    if (!entry) {
        throw ArchiveError("could not extract " + name + ": " + zip_strerror(archive_));
    }
    std::string content;
    std::array<char, 16384> buffer{};
    while (true) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) {
            throw ArchiveError("could not extract " + name + ": " + zip_file_strerror(entry.get()));
        }
        if (got == 0) {
            break;
        }
        bytesRead_ += got;
        if (static_cast<std::int64_t>(content.size()) + got > limits_.maximumEntryBytes) {
            throw ArchiveError(fmt::format("archive entry {} is too large when unpacked (more than {} bytes)",
                                           name, limits_.maximumEntryBytes));
        }
        if (bytesRead_ > limits_.maximumTotalBytes) {
            throw ArchiveError(fmt::format("archive is too large when unpacked (more than {} bytes)",
                                           limits_.maximumTotalBytes));
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return content;
}

std::vector<std::string> ZipArchive::entryPaths() const {
    std::vector<std::string> paths;
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0)) {
            paths.emplace_back(name);
        }
    }
    return paths;
}

} // namespace kelvor
