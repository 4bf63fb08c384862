#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kelvor::testing {

// A model hub on 127.0.0.1 inside the test process, serving repositories
// through the two routes the hub client uses (file list at a revision, with
// each file's size and hash as the hub lists them, and file download).
// Repositories not added answer 404. Files can be made to fail.
class FakeHub {
public:
    enum class Failure {
        notFound,      // 404
        cutConnection, // half the announced body, then the connection closes
        stall,         // a few bytes, then nothing until the hub is destroyed
        earlyClose,    // half the body with no length announced, then the connection closes
        emptyBody,     // 200 with no body
        errorPage,     // 200 with an HTML page in place of the file
        endless,       // the body, then more bytes for as long as the client reads
        alteredBytes,  // a body of the listed length with one byte changed
    };

    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string endpoint() const;

    // Files listed in the order given.
    void addRepository(const std::string& id, const std::vector<std::pair<std::string, std::string>>& files);
    // Every repository id not added explicitly gets these files.
    void serveEveryRepository(const std::vector<std::pair<std::string, std::string>>& files);
    void failFile(const std::string& id, const std::string& file, Failure failure);
    // Serves the file as added again.
    void mendFile(const std::string& id, const std::string& file);
    // Lists the file at `size` bytes whatever its content.
    void listSize(const std::string& id, const std::string& file, std::uint64_t size);
    void failRepository(const std::string& id);
    // How many times the file's content was requested.
    [[nodiscard]] int downloadCount(const std::string& id, const std::string& file) const;
    [[nodiscard]] int listingCount(const std::string& id) const;
    // Every repository whose file list was asked for, added or not, in id order.
    [[nodiscard]] std::vector<std::string> listedRepositories() const;

private:
    struct Repository {
        std::vector<std::pair<std::string, std::string>> files;
        std::map<std::string, Failure> failures;
        std::map<std::string, std::uint64_t> listedSizes;
    };
    [[nodiscard]] const Repository* repositoryLocked(const std::string& id) const;

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Repository> repositories_;
    std::optional<Repository> everyRepository_;
    std::map<std::string, int> downloads_;
    std::map<std::string, int> listings_;
    std::vector<std::string> failedRepositories_;
    std::jthread thread_;
};

} // namespace kelvor::testing
