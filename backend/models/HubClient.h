#pragma once

#include "platform/http/HttpClient.h"
#include "util/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// An "owner/name" model repository id.
struct HubRepositoryID {
    std::string owner;
    std::string name;

    // Exactly one slash between two parts of letters, digits, '-', '_' and
    // '.', neither "." nor "..", at most 96 characters each; else nothing.
    [[nodiscard]] static std::optional<HubRepositoryID> parse(std::string_view text);
    [[nodiscard]] std::string text() const { return owner + "/" + name; }
};

// The last non-empty slash-separated part of a hub id; the whole id when it has none.
[[nodiscard]] std::string hubIDLastComponent(std::string_view hubID);

// A file of a repository as the hub lists it.
struct HubFile {
    std::string name;   // its path in the repository ("a/b.json")
    std::uint64_t size; // bytes of its content
    // The content's hash when the hub gives one: the SHA-256 of a large (LFS)
    // file, else the id of its git blob (SHA-1 of "blob <size>\0" + content); lower-case hex.
    std::optional<std::string> sha256;
    std::optional<std::string> gitBlobID;
};

class HubError : public Error {
public:
    enum class Case {
        repositoryNotFound,
        fileNotFound,
        unexpectedStatus,
        malformedListing,
        unsafeFileName,
        damagedFile,   // arrived shorter or longer than listed, with another hash, or unreadable weights
        tooLarge,      // listed larger than any model the app runs: refused before any transfer
        notEnoughSpace // listed larger than the free space of the destination's disk
    };
    HubError(Case kind, const std::string& message) : Error(message), kind_(kind) {}
    [[nodiscard]] Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

// The files a model needs and that are safe to fetch: safetensors weights and
// JSON or text files (configs, tokenizers, templates). Never pickles or code.
[[nodiscard]] bool isFetchableModelFile(std::string_view name);

// `name` as a path inside `root`: relative, no empty, "." or ".." component,
// no NUL or backslash. Throws HubError(unsafeFileName) otherwise.
[[nodiscard]] std::filesystem::path safePathInside(const std::filesystem::path& root, std::string_view name);

// Reads model repositories of a Hugging Face-compatible hub: lists a
// repository's files at a revision, with their sizes and hashes, and
// downloads them. Every download is written to "<file>.part", checked
// against the listing (size, hash where given; a safetensors file must
// parse) and renamed into place only then, so a file is never seen half
// written or damaged; a body longer than listed is cut off and fails.
// Before any transfer, the listed sizes (one file's, or a snapshot's total)
// are checked against maxModelBytes and the free space of the destination's
// disk, so a listing cannot make the client write without limit.
// Thread-safe (no mutable state).
class HubClient {
public:
    // Bytes free on the disk holding a path; nothing when it cannot be told.
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

    struct Options {
        std::string endpoint; // "https://huggingface.co"
        std::chrono::milliseconds connectTimeout{15000};
        // A transfer below lowSpeedBytesPerSecond for lowSpeedTime fails as timed out.
        long lowSpeedBytesPerSecond = 1024;
        std::chrono::seconds lowSpeedTime{60};
        // Largest repository (or file) fetched: the registry's largest model,
        // the 35B mixture at 4 bits, is about 20 GB.
        std::uint64_t maxModelBytes = std::uint64_t{64} << 30;
        // Absent: the file system's own figure (std::filesystem::space).
        FreeSpace freeSpace;
    };
    // Every progress line names the file and its bytes so far.
    using Progress = std::function<void(const std::string& file, const HttpProgress& progress)>;

    HubClient(std::shared_ptr<HttpClient> http, Options options);

    // KELVOR_HUB_ENDPOINT when set, else the public hub.
    [[nodiscard]] static std::string endpointFromEnvironment();
    // A client over libcurl at endpointFromEnvironment().
    [[nodiscard]] static HubClient fromEnvironment();

    // Fails with HubError(malformedListing) when a file's size is not listed.
    [[nodiscard]] std::vector<HubFile> listFiles(const HubRepositoryID& repository, std::string_view revision,
                                                 std::stop_token stop = {}) const;
    // Downloads one listed file and checks it; HubError(damagedFile) when it
    // does not match its listing, HubError(tooLarge or notEnoughSpace) before
    // the transfer when its listed size cannot be a model's or does not fit.
    void downloadFile(const HubRepositoryID& repository, std::string_view revision, const HubFile& file,
                      const std::filesystem::path& destination, const Progress& progress = {},
                      std::stop_token stop = {}) const;
    // The same for a file named by its path: lists the repository first
    // (HubError(fileNotFound) when the file is not in it).
    void downloadFile(const HubRepositoryID& repository, std::string_view revision, std::string_view file,
                      const std::filesystem::path& destination, const Progress& progress = {},
                      std::stop_token stop = {}) const;
    // Lists the repository, checks every name and the total size of the files
    // it fetches (as downloadFile does for one), then downloads the fetchable
    // files into `destination` (which must exist), keeping their layout.
    // With patterns, only names matching one of them ('*' and '?' globs).
    void snapshot(const HubRepositoryID& repository, std::string_view revision,
                  const std::filesystem::path& destination, const std::vector<std::string>& patterns = {},
                  const Progress& progress = {}, std::stop_token stop = {}) const;

    [[nodiscard]] const Options& options() const noexcept { return options_; }

private:
    [[nodiscard]] HttpRequest request(std::string url) const;
    // Throws HubError(tooLarge or notEnoughSpace) when `bytes` listed for
    // `what` ("file 'a' of 'o/n'") exceed the cap or the free space at `destination`.
    void checkRoom(std::uint64_t bytes, const std::string& what,
                   const std::filesystem::path& destination) const;

    std::shared_ptr<HttpClient> http_;
    Options options_;
};

} // namespace kelvor
