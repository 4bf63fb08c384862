#include "AccountStandIn.h"

#include <chrono>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace kelvor::standin {
namespace {

std::string randomHex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto value = static_cast<unsigned>(device() & 0xffU);
        text += digits[value >> 4U];
        text += digits[value & 0xfU];
    }
    return text;
}

std::string percentEncoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4U];
            out += digits[byte & 0xfU];
        }
    }
    return out;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void answerJSON(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

bool take(std::vector<std::string>& pool, const std::string& value) {
    const auto found = std::find(pool.begin(), pool.end(), value);
    if (found == pool.end()) {
        return false;
    }
    pool.erase(found);
    return true;
}

std::string stringMember(const std::string& body, const char* key) {
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return {};
    }
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

AccountStandIn::AccountStandIn(std::string publicKey, std::string email, std::uint16_t port)
    : publicKey_(std::move(publicKey)),
      email_(std::move(email)),
      server_(std::make_unique<httplib::Server>()) {
    route();
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        throw std::runtime_error("the account stand-in could not listen on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Requests wait in the kernel backlog until the loop runs; this only
    // makes the start visible to callers that check is_running().
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

AccountStandIn::~AccountStandIn() {
    server_->stop();
    thread_.join();
}

std::string AccountStandIn::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string AccountStandIn::issueTokenHash() {
    const std::lock_guard lock(mutex_);
    tokenHashes_.push_back("th-" + std::to_string(++counter_) + "-" + randomHex(16));
    return tokenHashes_.back();
}

void AccountStandIn::setSessionLifetime(std::int64_t seconds) {
    const std::lock_guard lock(mutex_);
    lifetime_ = seconds;
}

void AccountStandIn::setDeleteMode(DeleteMode mode) {
    const std::lock_guard lock(mutex_);
    deleteMode_ = mode;
}

void AccountStandIn::setConsentStatus(int status) {
    const std::lock_guard lock(mutex_);
    consentStatus_ = status;
}

std::vector<AccountStandIn::Request> AccountStandIn::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<AccountStandIn::Request> AccountStandIn::requestsTo(const std::string& path) const {
    std::vector<Request> matching;
    for (Request& request : requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

bool AccountStandIn::isAccessTokenValid(const std::string& token) const {
    const std::lock_guard lock(mutex_);
    return std::find(accessTokens_.begin(), accessTokens_.end(), token) != accessTokens_.end();
}

int AccountStandIn::deletedAccounts() const {
    const std::lock_guard lock(mutex_);
    return deletedAccounts_;
}

void AccountStandIn::record(const httplib::Request& request) {
    Request copy{request.method, request.path, {}, {}, request.body};
    for (const auto& [name, value] : request.headers) {
        copy.headers[name] = value;
    }
    std::string query;
    for (const auto& [name, value] : request.params) {
        query += (query.empty() ? "" : "&") + name + "=" + value;
    }
    copy.query = query;
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(copy));
}

std::optional<std::string> AccountStandIn::bearer(const httplib::Request& request) const {
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    return header.substr(prefix.size());
}

bool AccountStandIn::authorised(const httplib::Request& request, httplib::Response& response) {
    record(request);
    if (request.get_header_value("apikey") != publicKey_) {
        answerJSON(response, 401, {{"message", "Invalid API key"}});
        return false;
    }
    return true;
}

std::string AccountStandIn::issueSessionLocked() {
    const std::string access = "at-" + std::to_string(++counter_) + "-" + randomHex(16);
    const std::string refresh = "rt-" + std::to_string(counter_) + "-" + randomHex(8);
    accessTokens_.push_back(access);
    refreshTokens_.push_back(refresh);
    return nlohmann::json{{"access_token", access},
                          {"token_type", "bearer"},
                          {"expires_in", lifetime_},
                          {"expires_at", unixNow() + lifetime_},
                          {"refresh_token", refresh},
                          {"user", {{"id", "00000000-0000-4000-8000-000000000001"}, {"email", email_}}}}
        .dump();
}

void AccountStandIn::route() {
    server_->Get("/sign-in", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        const std::string state = request.get_param_value("state");
        const std::string next = "/sign-in/continue?state=" + percentEncoded(state);
        response.set_content(
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kelvor sign-in (local "
            "stand-in)</title>"
            "<style>body{font-family:sans-serif;max-width:420px;margin:80px auto;color:#0a1f44}"
            "a.button{display:block;padding:12px;border-radius:10px;text-align:center;color:white;"
            "background:linear-gradient(90deg,#0a1f44,#1a6cff);text-decoration:none}</style></head><body>"
            "<h1>Kelvor sign-in</h1><p>This is the local stand-in of the account service. Continue as <b>" +
                htmlEscaped(email_) + "</b> to return to Kelvor.</p><a class=\"button\" href=\"" +
                htmlEscaped(next) + "\">Continue to Kelvor</a></body></html>",
            "text/html; charset=utf-8");
    });
    server_->Get("/sign-in/continue", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        const std::string state = request.get_param_value("state");
        const std::string hash = issueTokenHash();
        response.set_redirect("kelvor://auth-callback?state=" + percentEncoded(state) +
                              "&token_hash=" + percentEncoded(hash));
    });
    server_->Post("/auth/v1/verify", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorised(request, response)) {
            return;
        }
        const std::lock_guard lock(mutex_);
        if (stringMember(request.body, "type") != "magiclink" ||
            !take(tokenHashes_, stringMember(request.body, "token_hash"))) {
            answerJSON(response, 403,
                       {{"code", 403},
                        {"error_code", "otp_expired"},
                        {"msg", "Email link is invalid or has expired"}});
            return;
        }
        response.set_content(issueSessionLocked(), "application/json");
    });
    server_->Post("/auth/v1/token", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorised(request, response)) {
            return;
        }
        const std::lock_guard lock(mutex_);
        if (request.get_param_value("grant_type") != "refresh_token" ||
            !take(refreshTokens_, stringMember(request.body, "refresh_token"))) {
            answerJSON(response, 400,
                       {{"error", "invalid_grant"},
                        {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}});
            return;
        }
        response.set_content(issueSessionLocked(), "application/json");
    });
    server_->Post("/auth/v1/logout", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorised(request, response)) {
            return;
        }
        const auto token = bearer(request);
        const std::lock_guard lock(mutex_);
        if (!token || !take(accessTokens_, *token)) {
            answerJSON(response, 401, {{"msg", "Invalid token"}});
            return;
        }
        if (request.get_param_value("scope") == "global") {
            accessTokens_.clear();
            refreshTokens_.clear();
        }
        response.status = 204;
    });
    server_->Post("/functions/v1/delete-account", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
        if (!authorised(request, response)) {
            return;
        }
        const auto token = bearer(request);
        const std::lock_guard lock(mutex_);
        if (!token || std::find(accessTokens_.begin(), accessTokens_.end(), *token) == accessTokens_.end()) {
            answerJSON(response, 401, {{"msg", "Invalid token"}});
            return;
        }
        switch (deleteMode_) {
        case DeleteMode::succeed:
            ++deletedAccounts_;
            answerJSON(response, 200, {{"deleted", true}});
            return;
        case DeleteMode::serverError:
            answerJSON(response, 500, {{"error", "internal"}});
            return;
        case DeleteMode::dropConnection:
            // Announces a body and closes before sending any of it.
            response.set_content_provider(64, "application/json",
                                          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
    });
    server_->Post("/functions/v1/record-consent",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      if (!authorised(request, response)) {
                          return;
                      }
                      const std::lock_guard lock(mutex_);
                      answerJSON(response, consentStatus_,
                                 consentStatus_ < 300 ? nlohmann::json{{"recorded", true}}
                                                      : nlohmann::json{{"msg", "refused"}});
                  });
}

} // namespace kelvor::standin
