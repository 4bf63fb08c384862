#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

// Statuses of the secret store, kept as the Keychain's own codes.
namespace SecretStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t notAvailable = -25291; // no secret service to talk to
inline constexpr std::int32_t authFailed = -25293;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t decode = -26275;
inline constexpr std::int32_t missingEntitlement = -34018;
inline constexpr std::int32_t userCanceled = -128; // the caller gave the call up
} // namespace SecretStatus

struct SecretReadResult {
    std::int32_t status = SecretStatus::success;
    // The item's bytes on success; absent when the store returned no data.
    std::optional<std::vector<unsigned char>> data;
};

// Generic-password items addressed by service and account. Items are owner-only,
// this-device-only and never synchronised.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual SecretReadResult read(const std::string& service, const std::string& account) = 0;
    // The same read, given up with userCanceled once `stop` fires (a keyring
    // that does not answer). Stores whose calls always end soon ignore `stop`.
    virtual SecretReadResult read(const std::string& service, const std::string& account,
                                  const std::stop_token& stop) {
        (void)stop;
        return read(service, account);
    }
    // success when the item exists, itemNotFound when not, any other status on failure.
    virtual std::int32_t exists(const std::string& service, const std::string& account) = 0;
    // duplicateItem when an item with this service and account is present.
    virtual std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                             const std::vector<unsigned char>& data) = 0;
    // itemNotFound when there was nothing to delete.
    virtual std::int32_t remove(const std::string& service, const std::string& account) = 0;
};

// A short explanation of a status for error texts, empty for unknown ones.
std::string describeSecretStatus(std::int32_t status);

// The platform's secret store (the Secret Service over D-Bus), created on first use.
std::shared_ptr<SecretStore> platformSecretStore();

} // namespace kelvor
