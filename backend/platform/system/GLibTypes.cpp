#include "platform/system/GLibTypes.h"

#include <gio/gio.h>
#include <gio/gunixconnection.h>
#include <gio/gunixcredentialsmessage.h>
#include <libsecret/secret.h>
#include <mutex>

namespace kelvor {

void registerGLibTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every classed type a session-bus connection and a keyring lookup
        // create, class-initialised here so that no other thread initialises
        // a class (holding the class lock) or adds an interface (taking it).
        const GType classes[] = {
            G_TYPE_DBUS_CONNECTION,
            G_TYPE_DBUS_PROXY,
            G_TYPE_DBUS_MESSAGE,
            G_TYPE_DBUS_AUTH_OBSERVER,
            G_TYPE_DBUS_METHOD_INVOCATION,
            G_TYPE_TASK,
            G_TYPE_CANCELLABLE,
            G_TYPE_CREDENTIALS,
            G_TYPE_SOCKET,
            G_TYPE_SOCKET_CLIENT,
            G_TYPE_SOCKET_CONNECTION,
            G_TYPE_UNIX_CONNECTION,
            G_TYPE_TCP_CONNECTION,
            G_TYPE_SOCKET_ADDRESS,
            G_TYPE_UNIX_SOCKET_ADDRESS,
            G_TYPE_INET_SOCKET_ADDRESS,
            G_TYPE_PROXY_ADDRESS,
            G_TYPE_NETWORK_ADDRESS,
            G_TYPE_NETWORK_SERVICE,
            G_TYPE_UNIX_CREDENTIALS_MESSAGE,
            G_TYPE_MEMORY_INPUT_STREAM,
            G_TYPE_BUFFERED_INPUT_STREAM,
            G_TYPE_DATA_INPUT_STREAM,
            G_TYPE_DATA_OUTPUT_STREAM,
            SECRET_TYPE_SERVICE,
            SECRET_TYPE_COLLECTION,
            SECRET_TYPE_ITEM,
            SECRET_TYPE_PROMPT,
        };
        for (const GType type : classes) {
            // Static types keep their class once it exists.
            g_type_class_unref(g_type_class_ref(type));
        }
        for (const GType type : {SECRET_TYPE_VALUE, secret_schema_get_type(), SECRET_TYPE_RETRIEVABLE,
                                 G_TYPE_INITABLE, G_TYPE_ASYNC_INITABLE, G_TYPE_DBUS_INTERFACE}) {
            g_type_ensure(type);
        }
    });
}

} // namespace kelvor
