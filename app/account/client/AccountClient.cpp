#include "account/client/AccountClient.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace kelvor::app {
namespace {

constexpr std::chrono::milliseconds requestTimeout{60000};

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

} // namespace

std::string accountFailureText(const HttpResponse& response) {
    const nlohmann::json json = nlohmann::json::parse(response.body, nullptr, false);
    if (json.is_object()) {
        for (const char* key : {"error_description", "msg", "message", "error"}) {
            const auto found = json.find(key);
            if (found != json.end() && found->is_string() && !found->get<std::string>().empty()) {
                return found->get<std::string>();
            }
        }
    }
    return "The account service answered with status " + std::to_string(response.status) + ".";
}

AccountClient::AccountClient(AccountConfiguration configuration, std::shared_ptr<HttpClient> http, Now now)
    : configuration_(std::move(configuration)), http_(std::move(http)), now_(std::move(now)) {}

HttpResponse AccountClient::post(const std::string& path, const std::string& bearer,
                                 const std::optional<std::string>& body, std::stop_token stop) const {
    const std::string url = configuration_.endpoint(path);
    if (url.empty()) {
        throw AccountError("The account service isn't configured with a secure (HTTPS) address.",
                           std::nullopt);
    }
    HttpRequest request;
    request.url = url;
    request.headers = {"apikey: " + configuration_.publicKey, "Authorization: Bearer " + bearer,
                       "Content-Type: application/json"};
    request.totalTimeout = requestTimeout;
    request.postBody = body.value_or(std::string());
    request.followRedirects = false;
    request.maxBodyBytes = std::size_t{1} << 20;
    try {
        return http_->send(request, std::move(stop));
    } catch (const HttpError& error) {
        throw AccountError(std::string("Couldn't reach the account service: ") + error.what(), std::nullopt);
    }
}

AuthSession AccountClient::sessionFrom(const HttpResponse& response) const {
    if (!isSuccess(response.status)) {
        throw AccountError(accountFailureText(response), response.status);
    }
    try {
        return AuthSession::fromJSON(response.body, now_());
    } catch (const Error& error) {
        throw AccountError(error.what(), response.status);
    }
}

AuthSession AccountClient::verifyMagicLink(const std::string& tokenHash, std::stop_token stop) const {
    const nlohmann::json body = {{"type", "magiclink"}, {"token_hash", tokenHash}};
    return sessionFrom(post("auth/v1/verify", configuration_.publicKey, body.dump(), std::move(stop)));
}

AuthSession AccountClient::refresh(const std::string& refreshToken, std::stop_token stop) const {
    const nlohmann::json body = {{"refresh_token", refreshToken}};
    return sessionFrom(post("auth/v1/token?grant_type=refresh_token", configuration_.publicKey, body.dump(),
                            std::move(stop)));
}

void AccountClient::logout(const std::string& accessToken, std::stop_token stop) const {
    const HttpResponse response =
        post("auth/v1/logout?scope=global", accessToken, std::nullopt, std::move(stop));
    // An access token the service no longer knows is as signed out as it gets.
    if (!isSuccess(response.status) && response.status != 401 && response.status != 403 &&
        response.status != 404) {
        throw AccountError(accountFailureText(response), response.status);
    }
}

long AccountClient::callFunction(const std::string& name, const std::string& accessToken,
                                 const std::optional<std::string>& body, std::stop_token stop) const {
    return post("functions/v1/" + name, accessToken, body, std::move(stop)).status;
}

} // namespace kelvor::app
