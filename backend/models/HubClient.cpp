#include "models/HubClient.h"

#include "models/SafetensorsCheck.h"
#include "platform/paths/AppDirectories.h"
#include "util/ByteCount.h"
#include "util/FileDigest.h"

#include <algorithm>
#include <cstdlib>
#include <fnmatch.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view publicHub = "https://huggingface.co";

bool isRepositoryPart(std::string_view part) {
    if (part.empty() || part.size() > 96 || part == "." || part == "..") {
        return false;
    }
    return std::ranges::all_of(part, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// The parts between slashes, empty ones included ("a//b/" has four).
std::vector<std::string_view> slashParts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', start)) {
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Each component encoded, slashes kept.
std::string encodedPath(std::string_view path) {
    std::string out;
    bool first = true;
    for (const std::string_view part : slashParts(path)) {
        if (!first) {
            out += '/';
        }
        first = false;
        out += percentEncoded(part);
    }
    return out;
}

std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A lower-case hex digest of `digits` digits, or nothing for any other value.
std::optional<std::string> hexDigest(const nlohmann::json* value, std::size_t digits) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    std::string text = value->get<std::string>();
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool isHex =
        std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (text.size() != digits || !isHex) {
        return std::nullopt;
    }
    return text;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// One sibling of the listing; nothing when it lacks a name or a size.
std::optional<HubFile> listedFile(const nlohmann::json& sibling) {
    if (!sibling.is_object()) {
        return std::nullopt;
    }
    const nlohmann::json* name = member(sibling, "rfilename");
    const nlohmann::json* lfs = member(sibling, "lfs");
    if (lfs != nullptr && !lfs->is_object()) {
        lfs = nullptr;
    }
    // A large file's own size and hash are in its "lfs" record.
    const nlohmann::json* size = member(lfs != nullptr ? *lfs : sibling, "size");
    if (name == nullptr || !name->is_string() || size == nullptr || !size->is_number_unsigned()) {
        return std::nullopt;
    }
    HubFile file{name->get<std::string>(), size->get<std::uint64_t>(), std::nullopt, std::nullopt};
    if (lfs != nullptr) {
        file.sha256 = hexDigest(member(*lfs, "sha256"), 64);
    } else {
        file.gitBlobID = hexDigest(member(sibling, "blobId"), 40);
    }
    return file;
}

// Why the downloaded file does not match its listing, or nothing when it does.
std::optional<std::string> mismatch(const fs::path& path, const HubFile& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return "could not be read";
    }
    if (size != file.size) {
        return "arrived with " + std::to_string(size) + " of " + std::to_string(file.size) + " bytes";
    }
    try {
        if (file.sha256 && hexDigestOfFile(path, DigestAlgorithm::sha256) != *file.sha256) {
            return "does not match its SHA-256";
        }
        if (file.gitBlobID &&
            hexDigestOfFile(path, DigestAlgorithm::sha1,
                            "blob " + std::to_string(file.size) + std::string(1, '\0')) != *file.gitBlobID) {
            return "does not match its blob id";
        }
    } catch (const fs::filesystem_error&) {
        return "could not be read";
    }
    if (endsWith(file.name, ".safetensors") && !isCompleteSafetensors(path)) {
        return "is not a readable safetensors file";
    }
    return std::nullopt;
}

std::string shownBytes(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return formatFileByteCount(static_cast<std::int64_t>(std::min(bytes, largest)));
}

std::optional<std::uint64_t> fileSystemFreeSpace(const fs::path& path) {
    std::error_code error;
    const fs::space_info space = fs::space(path, error);
    if (error) {
        return std::nullopt;
    }
    return space.available;
}

} // namespace

std::optional<HubRepositoryID> HubRepositoryID::parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view owner = text.substr(0, slash);
    const std::string_view name = text.substr(slash + 1);
    if (!isRepositoryPart(owner) || !isRepositoryPart(name)) {
        return std::nullopt;
    }
    return HubRepositoryID{std::string(owner), std::string(name)};
}

std::string hubIDLastComponent(std::string_view hubID) {
    std::string_view last;
    for (const std::string_view part : slashParts(hubID)) {
        if (!part.empty()) {
            last = part;
        }
    }
    return std::string(last.empty() ? hubID : last);
}

bool isFetchableModelFile(std::string_view name) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view extension : {".safetensors", ".json", ".txt", ".jinja", ".md"}) {
        if (endsWith(lower, extension)) {
            return true;
        }
    }
    return false;
}

fs::path safePathInside(const fs::path& root, std::string_view name) {
    const auto refuse = [&] {
        return HubError(HubError::Case::unsafeFileName,
                        "The model hub listed an unsafe file name; download refused");
    };
    if (name.empty() || name.size() > 1024 || name.front() == '/' ||
        name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        throw refuse();
    }
    fs::path relative;
    for (const std::string_view part : slashParts(name)) {
        if (part.empty() || part == "." || part == "..") {
            throw refuse();
        }
        relative /= fs::path(std::string(part));
    }
    const fs::path full = (root / relative).lexically_normal();
    const fs::path base = root.lexically_normal();
    const auto [rootEnd, fullAt] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    if (rootEnd != base.end() && !rootEnd->empty()) {
        throw refuse();
    }
    return root / relative;
}

HubClient::HubClient(std::shared_ptr<HttpClient> http, Options options)
    : http_(std::move(http)), options_(std::move(options)) {
    options_.endpoint = withoutTrailingSlash(options_.endpoint);
}

std::string HubClient::endpointFromEnvironment() {
    const char* value = std::getenv("KELVOR_HUB_ENDPOINT");
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return std::string(publicHub);
}

HubClient HubClient::fromEnvironment() {
    Options options;
    options.endpoint = endpointFromEnvironment();
    return HubClient(makeCurlHttpClient(), std::move(options));
}

HttpRequest HubClient::request(std::string url) const {
    HttpRequest request;
    request.url = std::move(url);
    request.connectTimeout = options_.connectTimeout;
    request.lowSpeedBytesPerSecond = options_.lowSpeedBytesPerSecond;
    request.lowSpeedTime = options_.lowSpeedTime;
    return request;
}

void HubClient::checkRoom(std::uint64_t bytes, const std::string& what, const fs::path& destination) const {
    if (bytes > options_.maxModelBytes) {
        std::string subject = what;
        subject.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(subject.front())));
        throw HubError(HubError::Case::tooLarge, subject + " is listed at " + shownBytes(bytes) +
                                                     ", more than any supported model; download refused");
    }
    const std::optional<std::uint64_t> free =
        options_.freeSpace ? options_.freeSpace(destination) : fileSystemFreeSpace(destination);
    if (free && bytes > *free) {
        throw HubError(HubError::Case::notEnoughSpace, "Not enough free disk space to download " + what +
                                                           ": it needs " + shownBytes(bytes) + " and " +
                                                           shownBytes(*free) + " are free");
    }
}

std::vector<HubFile> HubClient::listFiles(const HubRepositoryID& repository, std::string_view revision,
                                          std::stop_token stop) const {
    // With "blobs", every sibling carries its size and hash.
    const std::string url = options_.endpoint + "/api/models/" + percentEncoded(repository.owner) + "/" +
                            percentEncoded(repository.name) + "/revision/" + percentEncoded(revision) +
                            "?blobs=true";
    const HttpResponse response = http_->get(request(url), std::move(stop));
    if (response.status == 401 || response.status == 404) {
        throw HubError(HubError::Case::repositoryNotFound,
                       "Model repository '" + repository.text() + "' was not found on the hub");
    }
    if (response.status != 200) {
        throw HubError(HubError::Case::unexpectedStatus, "The model hub answered HTTP " +
                                                             std::to_string(response.status) + " for '" +
                                                             repository.text() + "'");
    }
    const auto malformed = [&] {
        return HubError(HubError::Case::malformedListing,
                        "The model hub sent an unreadable file list for '" + repository.text() + "'");
    };
    const nlohmann::json listing = nlohmann::json::parse(response.body, nullptr, false);
    if (!listing.is_object() || !listing.contains("siblings") || !listing["siblings"].is_array()) {
        throw malformed();
    }
    std::vector<HubFile> files;
    for (const nlohmann::json& sibling : listing["siblings"]) {
        std::optional<HubFile> file = listedFile(sibling);
        if (!file) {
            throw malformed();
        }
        files.push_back(std::move(*file));
    }
    return files;
}

void HubClient::downloadFile(const HubRepositoryID& repository, std::string_view revision,
                             std::string_view file, const fs::path& destination, const Progress& progress,
                             std::stop_token stop) const {
    const std::vector<HubFile> listed = listFiles(repository, revision, stop);
    const auto found = std::ranges::find(listed, file, &HubFile::name);
    if (found == listed.end()) {
        throw HubError(HubError::Case::fileNotFound, "File '" + std::string(file) + "' of '" +
                                                         repository.text() + "' was not found on the hub");
    }
    downloadFile(repository, revision, *found, destination, progress, std::move(stop));
}

void HubClient::downloadFile(const HubRepositoryID& repository, std::string_view revision,
                             const HubFile& file, const fs::path& destination, const Progress& progress,
                             std::stop_token stop) const {
    const std::string url = options_.endpoint + "/" + percentEncoded(repository.owner) + "/" +
                            percentEncoded(repository.name) + "/resolve/" + percentEncoded(revision) + "/" +
                            encodedPath(file.name);
    checkRoom(file.size, "file '" + file.name + "' of '" + repository.text() + "'",
              destination.has_parent_path() ? destination.parent_path() : fs::path("."));
    fs::path partial = destination;
    partial += ".part";
    HttpProgressCallback onProgress;
    if (progress) {
        onProgress = [&progress, &file](const HttpProgress& report) { progress(file.name, report); };
    }
    const auto damaged = [&](const std::string& why) {
        return HubError(HubError::Case::damagedFile,
                        "File '" + file.name + "' of '" + repository.text() + "' " + why);
    };
    HttpRequest fetch = request(url);
    fetch.maxDownloadBytes = file.size;
    HttpResponse response;
    try {
        response = http_->download(fetch, partial, onProgress, std::move(stop));
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Case::tooLarge) {
            throw damaged("is longer than the " + std::to_string(file.size) + " bytes the hub lists");
        }
        throw;
    }
    if (response.status == 404) {
        throw HubError(HubError::Case::fileNotFound,
                       "File '" + file.name + "' of '" + repository.text() + "' was not found on the hub");
    }
    if (response.status < 200 || response.status >= 300) {
        throw HubError(HubError::Case::unexpectedStatus, "The model hub answered HTTP " +
                                                             std::to_string(response.status) +
                                                             " for a file of '" + repository.text() + "'");
    }
    std::error_code error;
    if (const std::optional<std::string> why = mismatch(partial, file)) {
        fs::remove(partial, error);
        throw damaged(*why);
    }
    fs::rename(partial, destination, error);
    if (error) {
        fs::remove(partial, error);
        throw fs::filesystem_error("could not move a downloaded file into place", destination, error);
    }
}

void HubClient::snapshot(const HubRepositoryID& repository, std::string_view revision,
                         const fs::path& destination, const std::vector<std::string>& patterns,
                         const Progress& progress, std::stop_token stop) const {
    const std::vector<HubFile> listed = listFiles(repository, revision, stop);
    std::vector<std::pair<const HubFile*, fs::path>> wanted;
    for (const HubFile& file : listed) {
        const std::string& name = file.name;
        // Every name is checked before anything is written, fetched or not.
        fs::path target = safePathInside(destination, name);
        if (!isFetchableModelFile(name)) {
            continue;
        }
        if (!patterns.empty() && std::ranges::none_of(patterns, [&](const std::string& pattern) {
                return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
            })) {
            continue;
        }
        wanted.emplace_back(&file, std::move(target));
    }
    std::uint64_t total = 0;
    for (const auto& [file, target] : wanted) {
        // Saturates: a listing cannot wrap the sum back under the cap.
        total = file->size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + file->size;
    }
    checkRoom(total, "model repository '" + repository.text() + "'", destination);
    for (const auto& [file, target] : wanted) {
        AppDirectories::createOwnerOnlyDirectories(target.parent_path());
        fs::permissions(target.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        downloadFile(repository, revision, *file, target, progress, stop);
    }
}

} // namespace kelvor
