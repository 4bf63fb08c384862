#pragma once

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
struct Request;
struct Response;
} // namespace httplib

namespace kelvor::standin {

// A stand-in for the hosted account service on 127.0.0.1, for tests and for
// walking the app's gates on a machine without a real service. It serves the
// browser sign-in page (which returns through kelvor://), the authentication
// endpoint's verify, refresh and logout below "auth/v1", and the
// "delete-account" and "record-consent" server functions below
// "functions/v1". Every request must carry the public key as "apikey".
// Thread-safe; the server runs on its own thread until destruction.
class AccountStandIn {
public:
    enum class DeleteMode { succeed, serverError, dropConnection };

    struct Request {
        std::string method;
        std::string path; // without the query
        std::string query;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    AccountStandIn(std::string publicKey, std::string email = "ada@example.com", std::uint16_t port = 0);
    ~AccountStandIn();
    AccountStandIn(const AccountStandIn&) = delete;
    AccountStandIn& operator=(const AccountStandIn&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string baseURL() const;
    // The browser sign-in page.
    [[nodiscard]] std::string signInPageURL() const { return baseURL() + "/sign-in"; }

    // A fresh one-time token hash, as the sign-in page hands out.
    [[nodiscard]] std::string issueTokenHash();
    // Sessions issued from now on expire this many seconds after issue.
    void setSessionLifetime(std::int64_t seconds);
    void setDeleteMode(DeleteMode mode);
    // The status "record-consent" answers (200 unless set).
    void setConsentStatus(int status);

    [[nodiscard]] std::vector<Request> requests() const;
    // Requests to one path ("/auth/v1/verify").
    [[nodiscard]] std::vector<Request> requestsTo(const std::string& path) const;
    // Refresh tokens and access tokens currently valid.
    [[nodiscard]] bool isAccessTokenValid(const std::string& token) const;
    [[nodiscard]] int deletedAccounts() const;

private:
    void route();
    bool authorised(const httplib::Request& request, httplib::Response& response);
    [[nodiscard]] std::string issueSessionLocked();
    void record(const httplib::Request& request);
    [[nodiscard]] std::optional<std::string> bearer(const httplib::Request& request) const;

    std::string publicKey_;
    std::string email_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::uint64_t counter_ = 0;
    std::int64_t lifetime_ = 3600;
    DeleteMode deleteMode_ = DeleteMode::succeed;
    int consentStatus_ = 200;
    int deletedAccounts_ = 0;
    std::vector<std::string> tokenHashes_;
    std::vector<std::string> accessTokens_;
    std::vector<std::string> refreshTokens_;
    std::vector<Request> requests_;
};

} // namespace kelvor::standin
