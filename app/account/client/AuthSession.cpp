#include "account/client/AuthSession.h"

#include "util/Error.h"

#include <nlohmann/json.hpp>

namespace kelvor::app {

AuthSession AuthSession::fromJSON(const std::string& text, std::int64_t now) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        throw Error("The account service sent a session that could not be read.");
    }
    const auto text_of = [&json](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    AuthSession session;
    const auto access = text_of("access_token");
    const auto refresh = text_of("refresh_token");
    if (!access || access->empty() || !refresh || refresh->empty()) {
        throw Error("The account service sent a session without its tokens.");
    }
    session.accessToken = *access;
    session.refreshToken = *refresh;
    session.tokenType = text_of("token_type").value_or("bearer");
    if (const auto at = json.find("expires_at"); at != json.end() && at->is_number()) {
        session.expiresAt = at->get<std::int64_t>();
    } else if (const auto in = json.find("expires_in"); in != json.end() && in->is_number()) {
        session.expiresAt = now + in->get<std::int64_t>();
    }
    if (const auto user = json.find("user"); user != json.end() && user->is_object()) {
        if (const auto id = user->find("id"); id != user->end() && id->is_string()) {
            session.userID = id->get<std::string>();
        }
        if (const auto email = user->find("email"); email != user->end() && email->is_string()) {
            session.email = email->get<std::string>();
        }
    }
    return session;
}

std::string AuthSession::toJSON() const {
    nlohmann::json user = {{"id", userID}};
    if (email) {
        user["email"] = *email;
    }
    return nlohmann::json{{"access_token", accessToken},
                          {"refresh_token", refreshToken},
                          {"token_type", tokenType},
                          {"expires_at", expiresAt},
                          {"user", std::move(user)}}
        .dump();
}

} // namespace kelvor::app
