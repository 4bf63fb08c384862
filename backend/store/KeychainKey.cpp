#include "store/KeychainKey.h"

#include "platform/random/SecureRandom.h"
#include "util/SecureWipe.h"

#include <cstdio>

namespace kelvor {

namespace {

const char* caseName(KeychainKeyError::Case which) {
    switch (which) {
    case KeychainKeyError::Case::authDenied:
        return "authDenied";
    case KeychainKeyError::Case::malformedItem:
        return "malformedItem";
    case KeychainKeyError::Case::randomBytesFailed:
        return "randomBytesFailed";
    case KeychainKeyError::Case::secItemAddFailed:
        return "secItemAddFailed";
    case KeychainKeyError::Case::secItemCopyFailed:
        return "secItemCopyFailed";
    case KeychainKeyError::Case::secItemDeleteFailed:
        return "secItemDeleteFailed";
    case KeychainKeyError::Case::alreadyExists:
        return "alreadyExists";
    case KeychainKeyError::Case::notFound:
        return "notFound";
    }
    return "unknown";
}

bool hasPayload(KeychainKeyError::Case which) {
    return which != KeychainKeyError::Case::alreadyExists && which != KeychainKeyError::Case::notFound;
}

std::string describe(KeychainKeyError::Case which, std::int64_t payload) {
    std::string text = std::string("KeychainKeyError.") + caseName(which);
    if (hasPayload(which)) {
        text.append("(").append(std::to_string(payload)).append(")");
        if (which != KeychainKeyError::Case::malformedItem &&
            which != KeychainKeyError::Case::randomBytesFailed) {
            if (const std::string why = describeSecretStatus(static_cast<std::int32_t>(payload));
                !why.empty()) {
                text.append(": ").append(why);
            }
        }
    }
    return text;
}

} // namespace

KeychainKeyError::KeychainKeyError(Case which, std::int64_t payload)
    : Error(describe(which, hasPayload(which) ? payload : 0)),
      case_(which),
      payload_(hasPayload(which) ? payload : 0) {}

const KeychainKey& KeychainKey::defaultKey() {
    static const KeychainKey key{"app.kelvor.db_key", "default", "Kelvor DB Key", true,
                                 platformSecretStore()};
    return key;
}

std::vector<std::string> hexByteStrings(const unsigned char* bytes, std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(bytes[i]));
        out.emplace_back(pair, 2);
    }
    return out;
}

std::string keyText(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string KeychainKey::read() const {
    SecretReadResult result = store->read(service, account);
    switch (result.status) {
    case SecretStatus::success:
        break;
    case SecretStatus::itemNotFound:
        throw KeychainKeyError(KeychainKeyError::Case::notFound);
    case SecretStatus::authFailed:
    case SecretStatus::missingEntitlement:
        throw KeychainKeyError(KeychainKeyError::Case::authDenied, result.status);
    default:
        throw KeychainKeyError(KeychainKeyError::Case::secItemCopyFailed, result.status);
    }
    if (!result.data) {
        throw KeychainKeyError(KeychainKeyError::Case::malformedItem, -1);
    }
    std::vector<unsigned char>& bytes = *result.data;
    if (bytes.size() != keyByteCount) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        secureWipe(bytes);
        throw KeychainKeyError(KeychainKeyError::Case::malformedItem, size);
    }
    std::string text = keyText(bytes.data(), bytes.size());
    secureWipe(bytes);
    return text;
}

bool KeychainKey::exists() const {
    const std::int32_t status = store->exists(service, account);
    if (status == SecretStatus::success) {
        return true;
    }
    if (status == SecretStatus::itemNotFound) {
        return false;
    }
    throw KeychainKeyError(KeychainKeyError::Case::secItemCopyFailed, status);
}

void KeychainKey::add(const std::vector<unsigned char>& keyBytes) const {
    const std::int32_t status = store->add(service, account, label, keyBytes);
    if (status != SecretStatus::success) {
        throw KeychainKeyError(KeychainKeyError::Case::secItemAddFailed, status);
    }
}

void KeychainKey::remove() const {
    const std::int32_t status = store->remove(service, account);
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound) {
        throw KeychainKeyError(KeychainKeyError::Case::secItemDeleteFailed, status);
    }
}

std::int32_t KeychainKey::generateKeyBytes(std::array<unsigned char, keyByteCount>& buffer) noexcept {
    return secureRandomBytes(buffer);
}

std::string KeychainKey::initialize(bool overwrite) const {
    if (exists()) {
        if (!overwrite) {
            throw KeychainKeyError(KeychainKeyError::Case::alreadyExists);
        }
        remove();
    }
    std::array<unsigned char, keyByteCount> buffer{};
    if (const std::int32_t status = generateKeyBytes(buffer); status != 0) {
        secureWipe(buffer.data(), buffer.size());
        throw KeychainKeyError(KeychainKeyError::Case::randomBytesFailed, status);
    }
    std::vector<unsigned char> bytes(buffer.begin(), buffer.end());
    secureWipe(buffer.data(), buffer.size());
    try {
        add(bytes);
    } catch (...) {
        secureWipe(bytes);
        throw;
    }
    std::string text = keyText(bytes.data(), bytes.size());
    secureWipe(bytes);
    return text;
}

} // namespace kelvor
