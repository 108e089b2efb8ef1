// A helper the credential tests run in an environment of their choosing (which bus, if any),
// since a process keeps the session bus it first reached.
//
//   secret_probe store|read|delete|list PREFIX USER PROBE_TIMEOUT_MS
//       runs one call and prints its result as eight hex digits
//   secret_probe own-silently
//       takes the Secret Service's name on the session bus, prints "owned" and then swallows
//       every call without answering, until killed

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/secret/CredentialStore.h"

namespace {

GDBusMessage* DropIncomingCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

int OwnSilently() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 2;
    }
    g_dbus_connection_add_filter(bus, DropIncomingCalls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "RequestName failed: %s\n", error->message);
        return 2;
    }
    g_variant_unref(reply);
    std::printf("owned\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "own-silently") return OwnSilently();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: secret_probe store|read|delete|list PREFIX USER TIMEOUT_MS\n");
        return 2;
    }
    const harbolinth::platform::CredentialStore store(
        args[1], static_cast<uint32_t>(std::strtoul(args[3].c_str(), nullptr, 10)));
    harbolinth::HRESULT result = harbolinth::E_INVALIDARG;
    std::string password;
    std::vector<std::string> users;
    if (args[0] == "store") result = store.StoreCredential(args[2], "probe password");
    if (args[0] == "read") result = store.ReadCredential(args[2], password);
    if (args[0] == "delete") result = store.DeleteCredential(args[2]);
    if (args[0] == "list") result = store.ListCredentialUsers(users);
    std::printf("%08X\n", static_cast<unsigned>(result));
    return 0;
}
