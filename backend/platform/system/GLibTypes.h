#pragma once

namespace kelvor {

// Registers and initialises, on the calling thread, the GObject types that
// the keyring (libsecret) and the bus connections (GDBus) create on their
// own threads. GLib registers a type on first use under a once-guard and adds
// its interfaces under the lock that class initialisation holds: a keyring
// lookup initialising the D-Bus proxy class on one thread while another
// thread registers the D-Bus connection type deadlocks both. Call it before a
// second thread may touch either (the application's start, the backend's
// entry point, before the accessibility thread starts). Idempotent,
// thread-safe; never fails.
void registerGLibTypes();

} // namespace kelvor
