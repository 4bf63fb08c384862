#include "platform/accessibility/linux/AtspiBusStatus.h"

#include "platform/accessibility/linux/AtspiElements.h"

#include <gio/gio.h>

namespace kelvor::atspi {

namespace {
constexpr int busCallTimeoutMs = 2000;
} // namespace

std::optional<bool> readBusEnabled() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        clearError(error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        busCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        clearError(error);
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::optional<bool> enabled;
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
        enabled = g_variant_get_boolean(boxed) != FALSE;
    }
    if (boxed != nullptr) {
        g_variant_unref(boxed);
    }
    g_variant_unref(reply);
    return enabled;
}

bool enableBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        clearError(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    clearError(error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return true;
    }
    return false;
}

} // namespace kelvor::atspi
