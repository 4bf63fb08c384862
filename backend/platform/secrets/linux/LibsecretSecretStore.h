#pragma once

#include "platform/secrets/SecretStore.h"

#include <mutex>

namespace kelvor {

// Secret Service (GNOME Keyring, KWallet …) over libsecret. Items are binary
// values in the default collection under the schema "app.kelvor.GenericPassword".
// Without a reachable Secret Service every call reports notAvailable: there is
// no plain-file fallback.
class LibsecretSecretStore final : public SecretStore {
public:
    SecretReadResult read(const std::string& service, const std::string& account) override;
    // Passes `stop` on to the lookup's D-Bus calls as a cancellable.
    SecretReadResult read(const std::string& service, const std::string& account,
                          const std::stop_token& stop) override;
    std::int32_t exists(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const std::vector<unsigned char>& data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

private:
    // Storing replaces an item with the same attributes, so add looks up and stores
    // under this lock: an existing item is never overwritten by this process.
    std::mutex mutex_;
};

} // namespace kelvor
