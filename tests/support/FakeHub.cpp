#include "support/FakeHub.h"

#include "util/FileDigest.h"

#include <algorithm>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace kelvor::testing {

FakeHub::FakeHub() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(/api/models/([^/]+)/([^/]+)/revision/([^/]+))", [this](const httplib::Request& request,
                                                                           httplib::Response& response) {
        const std::string id = std::string(request.matches[1]) + "/" + std::string(request.matches[2]);
        const std::lock_guard lock(mutex_);
        ++listings_[id];
        const Repository* repository = repositoryLocked(id);
        if (repository == nullptr) {
            response.status = 404;
            response.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [name, content] : repository->files) {
            nlohmann::json sibling = {{"rfilename", name}};
            if (request.has_param("blobs")) {
                // Weights are large (LFS) files: their hash is the content's SHA-256; other
                // files carry the id of their git blob.
                const auto listed = repository->listedSizes.find(name);
                const std::uint64_t size =
                    listed != repository->listedSizes.end() ? listed->second : content.size();
                sibling["size"] = size;
                if (name.ends_with(".safetensors")) {
                    sibling["blobId"] = hexDigestOf(name, DigestAlgorithm::sha1); // the pointer's blob
                    sibling["lfs"] = {{"sha256", hexDigestOf(content, DigestAlgorithm::sha256)},
                                      {"size", size},
                                      {"pointerSize", 134}};
                } else {
                    sibling["blobId"] =
                        hexDigestOf("blob " + std::to_string(content.size()) + std::string(1, '\0') + content,
                                    DigestAlgorithm::sha1);
                }
            }
            siblings.push_back(std::move(sibling));
        }
        response.set_content(nlohmann::json{{"id", id}, {"siblings", siblings}}.dump(), "application/json");
    });
    server_->Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))", [this](const httplib::Request& request,
                                                                    httplib::Response& response) {
        const std::string id = std::string(request.matches[1]) + "/" + std::string(request.matches[2]);
        const std::string file = request.matches[4];
        std::string content;
        std::optional<Failure> failure;
        {
            const std::lock_guard lock(mutex_);
            ++downloads_[id + ":" + file];
            const Repository* repository = repositoryLocked(id);
            const std::pair<std::string, std::string>* found = nullptr;
            if (repository != nullptr) {
                for (const auto& entry : repository->files) {
                    if (entry.first == file) {
                        found = &entry;
                    }
                }
            }
            if (found == nullptr) {
                response.status = 404;
                return;
            }
            content = found->second;
            if (const auto f = repository->failures.find(file); f != repository->failures.end()) {
                failure = f->second;
            }
        }
        if (failure == Failure::notFound) {
            response.status = 404;
            response.set_content("Entry not found", "text/plain");
            return;
        }
        if (failure == Failure::cutConnection) {
            const std::size_t announced = std::max<std::size_t>(content.size(), 2) * 2;
            response.set_content_provider(
                announced, "application/octet-stream",
                [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0 && !content.empty()) {
                        sink.write(content.data(), content.size());
                        return true;
                    }
                    return false;
                });
            return;
        }
        if (failure == Failure::earlyClose) {
            // No length announced: the closed connection ends the body, so the
            // client cannot tell it was cut short.
            response.set_content_provider(
                "application/octet-stream",
                [half = content.substr(0, content.size() / 2)](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0 && !half.empty()) {
                        return sink.write(half.data(), half.size());
                    }
                    return false; // the server hangs up
                });
            return;
        }
        if (failure == Failure::emptyBody) {
            response.set_content("", "application/octet-stream");
            return;
        }
        if (failure == Failure::errorPage) {
            response.set_content("<!DOCTYPE html><html><body>Service unavailable</body></html>", "text/html");
            return;
        }
        if (failure == Failure::alteredBytes) {
            content.back() = static_cast<char>(content.back() ^ 1);
            response.set_content(content, "application/octet-stream");
            return;
        }
        if (failure == Failure::endless) {
            // Without a length: only the client's hanging up ends it.
            response.set_content_provider("application/octet-stream",
                                          [content](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  return sink.write(content.data(), content.size());
                                              }
                                              const std::string more(4096, 'x');
                                              return sink.write(more.data(), more.size());
                                          });
            return;
        }
        if (failure == Failure::stall) {
            response.set_content_provider(content.size() + 1024, "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  sink.write("stall", 5);
                                                  return true;
                                              }
                                              std::unique_lock lock(mutex_);
                                              released_.wait(lock, [this] { return stopping_; });
                                              return false;
                                          });
            return;
        }
        response.set_content(content, "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that runs its accept loop.
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

FakeHub::~FakeHub() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    thread_.join();
}

std::string FakeHub::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHub::addRepository(const std::string& id,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    const std::lock_guard lock(mutex_);
    repositories_[id].files = files;
}

void FakeHub::serveEveryRepository(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::lock_guard lock(mutex_);
    everyRepository_ = Repository{files, {}, {}};
}

void FakeHub::failFile(const std::string& id, const std::string& file, Failure failure) {
    const std::lock_guard lock(mutex_);
    if (!repositories_.contains(id) && everyRepository_) {
        repositories_[id] = *everyRepository_;
    }
    repositories_[id].failures[file] = failure;
}

void FakeHub::mendFile(const std::string& id, const std::string& file) {
    const std::lock_guard lock(mutex_);
    if (const auto found = repositories_.find(id); found != repositories_.end()) {
        found->second.failures.erase(file);
    }
}

void FakeHub::listSize(const std::string& id, const std::string& file, std::uint64_t size) {
    const std::lock_guard lock(mutex_);
    repositories_[id].listedSizes[file] = size;
}

void FakeHub::failRepository(const std::string& id) {
    const std::lock_guard lock(mutex_);
    failedRepositories_.push_back(id);
}

int FakeHub::downloadCount(const std::string& id, const std::string& file) const {
    const std::lock_guard lock(mutex_);
    const auto found = downloads_.find(id + ":" + file);
    return found == downloads_.end() ? 0 : found->second;
}

int FakeHub::listingCount(const std::string& id) const {
    const std::lock_guard lock(mutex_);
    const auto found = listings_.find(id);
    return found == listings_.end() ? 0 : found->second;
}

std::vector<std::string> FakeHub::listedRepositories() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, count] : listings_) {
        ids.push_back(id);
    }
    return ids;
}

const FakeHub::Repository* FakeHub::repositoryLocked(const std::string& id) const {
    if (std::ranges::find(failedRepositories_, id) != failedRepositories_.end()) {
        return nullptr;
    }
    if (const auto found = repositories_.find(id); found != repositories_.end()) {
        return &found->second;
    }
    return everyRepository_ ? &*everyRepository_ : nullptr;
}

} // namespace kelvor::testing
