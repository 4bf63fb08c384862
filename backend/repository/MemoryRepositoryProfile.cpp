#include "repository/MemoryRepository.h"

namespace kelvor {

std::string MemoryRepository::userProfile() {
    return withDatabase([](Database& db) {
        const auto rows = db.query("SELECT profile FROM user_profile WHERE id = 1");
        return rows.empty() ? std::string() : rows.front().string("profile").value_or(std::string());
    });
}

std::string MemoryRepository::setUserProfile(const std::string& profile) {
    transaction([&](Transaction& tx) {
        tx.run("INSERT INTO user_profile (id, profile) VALUES (1, ?)\n"
               "ON CONFLICT(id) DO UPDATE SET profile = excluded.profile",
               {SQLValue::text(profile)});
    });
    return profile;
}

} // namespace kelvor
