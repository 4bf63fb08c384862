#include "platform/secrets/SecretStore.h"

namespace kelvor {

std::string describeSecretStatus(std::int32_t status) {
    switch (status) {
    case SecretStatus::notAvailable:
        return "no Secret Service is available (start a keyring such as GNOME Keyring and unlock it)";
    case SecretStatus::authFailed:
        return "the secret store refused access";
    case SecretStatus::duplicateItem:
        return "the item already exists";
    case SecretStatus::itemNotFound:
        return "the item was not found";
    case SecretStatus::interactionNotAllowed:
        return "the keyring is locked";
    case SecretStatus::missingEntitlement:
        return "the application may not use the secret store";
    case SecretStatus::userCanceled:
        return "the call was given up";
    default:
        return "";
    }
}

} // namespace kelvor
