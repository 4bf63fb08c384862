#pragma once

#include "platform/secrets/SecretStore.h"
#include "util/Error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvor {

// Failures of the key item, reported by case and payload (the store's status or
// the item's byte count).
class KeychainKeyError : public Error {
public:
    enum class Case {
        authDenied,
        malformedItem,
        randomBytesFailed,
        secItemAddFailed,
        secItemCopyFailed,
        secItemDeleteFailed,
        alreadyExists,
        notFound
    };

    KeychainKeyError(Case which, std::int64_t payload = 0);

    [[nodiscard]] Case which() const noexcept { return case_; }
    // The status, or the size for malformedItem; 0 for cases without payload.
    [[nodiscard]] std::int64_t payload() const noexcept { return payload_; }

    friend bool operator==(const KeychainKeyError& a, const KeychainKeyError& b) noexcept {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    Case case_;
    std::int64_t payload_;
};

// The one secret-store item that holds the database key: 32 random bytes,
// handed to the database engine as 64 lowercase hex characters (the key text).
struct KeychainKey {
    std::string service;
    std::string account;
    std::string label;
    bool usesDataProtectionKeychain = true;
    std::shared_ptr<SecretStore> store;

    static constexpr std::size_t keyByteCount = 32;

    // service "app.kelvor.db_key", account "default", label "Kelvor DB Key", on the platform store.
    static const KeychainKey& defaultKey();

    [[nodiscard]] std::string read() const;
    [[nodiscard]] bool exists() const;
    void add(const std::vector<unsigned char>& keyBytes) const;
    void remove() const;
    [[nodiscard]] static std::int32_t
    generateKeyBytes(std::array<unsigned char, keyByteCount>& buffer) noexcept;
    // Provisions a fresh key and returns its key text.
    std::string initialize(bool overwrite) const;
};

// One "%02x" string per byte.
std::vector<std::string> hexByteStrings(const unsigned char* bytes, std::size_t count);
std::string keyText(const unsigned char* bytes, std::size_t count);

} // namespace kelvor
