/*
 * Keeps passwords in the session's Secret Service through libsecret, one item per prefix and user
 * name. Each public call checks its text first, then runs Probe. Probe asks the bus daemon whether
 * the service name is owned or can be started, then pings the service within the probe time-out.
 * Only then does the blocking libsecret call run, and its GError goes through MapSecretError into
 * the header's result codes. The object holds only the prefix and the time-out, both fixed at
 * construction. The unique_ptr deleters and ErrorSlot release every GLib object and error on each
 * return path.
 */
#include "platform/secret/CredentialStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

namespace harbolinth::platform {

namespace {

// The well-known bus name of the Secret Service. Probe asks the bus about it and pings the service
// by it.
constexpr const char* kServiceName = "org.freedesktop.secrets";
constexpr const char* kPrefixAttribute = "prefix";
constexpr const char* kUserAttribute = "user";

const SecretSchema* Schema() {
    // Built once, on first use. The entry with a null name ends the attribute list, and the
    // trailing zeros fill the reserved fields of SecretSchema.
    static const SecretSchema schema = {
        "net.harbolinth.Credential",
        SECRET_SCHEMA_NONE,
        {
            {kPrefixAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

struct RetrievableListFree {
    // Unrefs each element and then frees the list, matching a search result that owns its items.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using RetrievableListPtr = std::unique_ptr<GList, RetrievableListFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// A GError out-parameter that frees what it receives.
class ErrorSlot {
public:
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }
    GError** Out() { return &error_; }
    GError* Get() const { return error_; }

private:
    GError* error_ = nullptr;
};

int ClampTimeout(uint32_t timeoutMs) {
    // GDBus takes an int time-out: 3000 passes through unchanged, while 4294967295 becomes
    // G_MAXINT, which GDBus treats as no time-out.
    return timeoutMs > static_cast<uint32_t>(G_MAXINT) ? G_MAXINT : static_cast<int>(timeoutMs);
}

VariantPtr CallBus(GDBusConnection* bus, const char* method, GVariant* arguments,
                   const GVariantType* replyType, int timeoutMs) {
    // Calls the bus daemon itself with no GError, so any failure, a time-out included, comes back
    // as a null reply.
    return VariantPtr(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr));
}

bool NameHasOwner(GDBusConnection* bus, int timeoutMs) {
    VariantPtr reply = CallBus(bus, "NameHasOwner", g_variant_new("(s)", kServiceName),
                               G_VARIANT_TYPE("(b)"), timeoutMs);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    // A failed call leaves owned FALSE, so a bus that does not answer counts as no owner.
    return owned;
}

bool NameIsActivatable(GDBusConnection* bus, int timeoutMs) {
    VariantPtr reply =
        CallBus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), timeoutMs);
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    // The &s format borrows each name from the reply instead of copying it, which is valid only
    // while reply lives.
    while (!found && g_variant_iter_next(names, "&s", &name)) {
        found = g_strcmp0(name, kServiceName) == 0;
    }
    g_variant_iter_free(names);
    return found;
}

HRESULT MapSecretError(const GError* error) {
    if (!error) return E_FAIL;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
            return kCredentialStoreLocked;
        }
        return E_FAIL;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_DISCONNECTED:
                // The name is gone, or its owner stopped answering: both are treated the same as
                // no service.
                return kCredentialServiceMissing;
            // The default collection is missing and could not be made: nobody could be asked
            // for a password.
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
                return kCredentialStoreLocked;
            default:
                break;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) {
        return kCredentialServiceTimedOut;
    }
    return E_FAIL;
}

bool IsUsableText(std::string_view text) {
    // The texts reach libsecret as C strings, where a zero byte would cut them short: "ab\0c"
    // would be stored as "ab".
    return text.find('\0') == std::string_view::npos;
}

}  // namespace

CredentialStore::CredentialStore(std::string prefix, uint32_t probeTimeoutMs)
    : prefix_(std::move(prefix)), probeTimeoutMs_(probeTimeoutMs) {}

bool CredentialStore::IsUnavailable(HRESULT result) {
    return result == kCredentialServiceMissing || result == kCredentialServiceTimedOut ||
           result == kCredentialStoreLocked;
}

// libsecret would wait up to the bus's 25-second time-out for a service that owns its name
// but never answers; asking the bus first, then pinging the owner with our own time-out,
// turns every kind of absence into an answer within the probe time.
HRESULT CredentialStore::Probe() const {
    ErrorSlot error;
    BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.Out()));
    if (!bus) return kCredentialServiceMissing;
    // GLib ends the process when the shared session bus goes away; losing the keyring's bus
    // must not end the program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    const int timeoutMs = ClampTimeout(probeTimeoutMs_);
    // Activatable names are asked for only when the name has no owner, so a running service costs
    // one round trip before the ping.
    if (!NameHasOwner(bus.get(), timeoutMs) && !NameIsActivatable(bus.get(), timeoutMs)) {
        return kCredentialServiceMissing;
    }
    // Addressing the name starts an activatable service; the ping then waits for it too.
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kServiceName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, error.Out()));
    if (reply) return S_OK;
    const HRESULT mapped = MapSecretError(error.Get());
    // A ping failure without a mapping of its own still counts as a missing service. As a result,
    // every failure of Probe satisfies IsUnavailable.
    return mapped == E_FAIL ? kCredentialServiceMissing : mapped;
}

HRESULT CredentialStore::StoreCredential(std::string_view user, std::string_view password) const {
    if (user.empty() || !IsUsableText(user) || !IsUsableText(password)) return E_INVALIDARG;
    // Probe comes after the cheap argument checks, so bad input never waits on the bus.
    if (HRESULT probed = Probe(); Failed(probed)) return probed;
    const std::string userText(user);
    const std::string passwordText(password);
    // The label is what keyring tools show: prefix "UserHarbolinth" and user "u1" give
    // "UserHarbolinthu1".
    const std::string label = prefix_ + userText;
    ErrorSlot error;
    // The attribute pairs end with nullptr. An item with the same schema and attributes is
    // replaced rather than added.
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), passwordText.c_str(), nullptr,
        error.Out(), kPrefixAttribute, prefix_.c_str(), kUserAttribute, userText.c_str(), nullptr);
    return stored ? S_OK : MapSecretError(error.Get());
}

HRESULT CredentialStore::ReadCredential(std::string_view user, std::string& password) const {
    if (user.empty() || !IsUsableText(user)) return E_INVALIDARG;
    if (HRESULT probed = Probe(); Failed(probed)) return probed;
    const std::string userText(user);
    ErrorSlot error;
    PasswordPtr found(secret_password_lookup_sync(Schema(), nullptr, error.Out(), kPrefixAttribute,
                                                  prefix_.c_str(), kUserAttribute,
                                                  userText.c_str(), nullptr));
    // The lookup returns null both on an error and when nothing matches, so the error is checked
    // first.
    if (error.Get()) return MapSecretError(error.Get());
    if (!found) return kCredentialNotFound;
    // The password is copied into the caller's string, and PasswordPtr releases libsecret's copy
    // through secret_password_free.
    password.assign(found.get());
    return S_OK;
}

HRESULT CredentialStore::DeleteCredential(std::string_view user) const {
    if (user.empty() || !IsUsableText(user)) return E_INVALIDARG;
    if (HRESULT probed = Probe(); Failed(probed)) return probed;
    const std::string userText(user);
    ErrorSlot error;
    const gboolean removed =
        secret_password_clear_sync(Schema(), nullptr, error.Out(), kPrefixAttribute,
                                   prefix_.c_str(), kUserAttribute, userText.c_str(), nullptr);
    if (error.Get()) return MapSecretError(error.Get());
    // A clear that removed nothing and raised no error means no item matched this prefix and user.
    return removed ? S_OK : kCredentialNotFound;
}

HRESULT CredentialStore::ListCredentialUsers(std::vector<std::string>& users) const {
    if (HRESULT probed = Probe(); Failed(probed)) return probed;
    ErrorSlot error;
    // Attributes are readable while a keyring is locked, so listing asks nobody for a password.
    RetrievableListPtr items(secret_password_search_sync(
        Schema(), SECRET_SEARCH_ALL, nullptr, error.Out(), kPrefixAttribute, prefix_.c_str(),
        nullptr));
    if (error.Get()) return MapSecretError(error.Get());
    // users is appended to, not cleared, so any entries the caller already had stay ahead of
    // these.
    for (GList* node = items.get(); node; node = node->next) {
        // The attribute table is a new reference owned by HashTablePtr. An item that gives none is
        // skipped.
        HashTablePtr attributes(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data)));
        if (!attributes) continue;
        const auto* user =
            static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), kUserAttribute));
        // An item missing the user attribute, or holding an empty one, is left out.
        if (user && *user) users.emplace_back(user);
    }
    return S_OK;
}

}  // namespace harbolinth::platform
