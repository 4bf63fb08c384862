#include "platform/secrets/linux/LibsecretSecretStore.h"

#include "util/SecureWipe.h"

#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kelvor {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {"app.kelvor.GenericPassword",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;

std::int32_t statusOf(const GError* error) {
    if (error == nullptr) {
        return SecretStatus::success;
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return SecretStatus::interactionNotAllowed;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE) {
        return SecretStatus::userCanceled;
    }
    return SecretStatus::notAvailable;
}

struct Lookup {
    std::int32_t status;
    ValuePtr value;
};

// The lookup's D-Bus calls end with G_IO_ERROR_CANCELLED once `stop` fires;
// fired before, the lookup starts none.
Lookup lookup(const std::string& service, const std::string& account, const std::stop_token& stop = {}) {
    const CancellablePtr cancellable(g_cancellable_new());
    const std::stop_callback cancel(stop, [raw = cancellable.get()] { g_cancellable_cancel(raw); });
    if (g_cancellable_is_cancelled(cancellable.get()) != FALSE) {
        return {SecretStatus::userCanceled, nullptr};
    }
    GError* raw = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), cancellable.get(), &raw, "service", service.c_str(), "account", account.c_str(), nullptr);
    const ErrorPtr error(raw);
    if (error) {
        if (value != nullptr) {
            secret_value_unref(value);
        }
        return {statusOf(error.get()), nullptr};
    }
    return {value != nullptr ? SecretStatus::success : SecretStatus::itemNotFound, ValuePtr(value)};
}

} // namespace

SecretReadResult LibsecretSecretStore::read(const std::string& service, const std::string& account) {
    return read(service, account, std::stop_token());
}

SecretReadResult LibsecretSecretStore::read(const std::string& service, const std::string& account,
                                            const std::stop_token& stop) {
    const Lookup found = lookup(service, account, stop);
    if (found.status != SecretStatus::success) {
        return {found.status, std::nullopt};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(found.value.get(), &length);
    if (bytes == nullptr) {
        return {SecretStatus::success, std::nullopt};
    }
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes);
    return {SecretStatus::success, std::vector<unsigned char>(begin, begin + length)};
}

std::int32_t LibsecretSecretStore::exists(const std::string& service, const std::string& account) {
    return lookup(service, account).status;
}

std::int32_t LibsecretSecretStore::add(const std::string& service, const std::string& account,
                                       const std::string& label, const std::vector<unsigned char>& data) {
    const std::lock_guard lock(mutex_);
    const Lookup present = lookup(service, account);
    if (present.status == SecretStatus::success) {
        return SecretStatus::duplicateItem;
    }
    if (present.status != SecretStatus::itemNotFound) {
        return present.status;
    }
    std::vector<unsigned char> copy = data;
    const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(copy.data()),
                                          static_cast<gssize>(copy.size()), "application/octet-stream"));
    secureWipe(copy);
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    const ErrorPtr error(raw);
    if (error) {
        return statusOf(error.get());
    }
    return stored ? SecretStatus::success : SecretStatus::notAvailable;
}

std::int32_t LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(),
                                                        "account", account.c_str(), nullptr);
    const ErrorPtr error(raw);
    if (error) {
        return statusOf(error.get());
    }
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

std::shared_ptr<SecretStore> platformSecretStore() {
    static const std::shared_ptr<SecretStore> store = std::make_shared<LibsecretSecretStore>();
    return store;
}

} // namespace kelvor
