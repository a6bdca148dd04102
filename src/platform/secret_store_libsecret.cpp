// The Secret Service through libsecret (gnome-keyring, KWallet's bridge, KeePassXC ...).
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// The struct starts zero-filled, so the empty slot after `name` ends the attribute list for
// libsecret. The keyring calls below must pass these same two names, each followed by a string.
SecretSchema make_schema() {
  SecretSchema schema{};
  schema.name = "app.ostrivane.Secret";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}
const SecretSchema kSchema = make_schema();

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of `error` and frees it on return, so callers must not touch it afterwards. A
// null error or an empty message leaves just the first part, such as "the system keyring is not
// reachable".
std::string error_text(std::string_view what, GError* error) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  std::string text = "the system keyring " + std::string(what);
  if (error && error->message && *error->message) text += ": " + std::string(error->message);
  return text;
}

// GLib would otherwise launch a bus of its own (dbus-launch) when none is set; a keyring
// that is not running is simply not there.
bool session_bus_known() {
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  // With XDG_RUNTIME_DIR at /run/user/1000 the path tried is /run/user/1000/bus; it counts only
  // when it is a socket, not a plain file.
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Connects once; a bus that goes away later must not end this process, as GLib's shared
// session connection does by default.
state::ErrorText connect() {
  if (!session_bus_known()) return "the system keyring is not reachable: no session bus";
  static std::mutex m;
  std::lock_guard lock(m);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return error_text("is not reachable", error);
  // The setting belongs to the connection object, not to this reference, so it stays in force
  // after the unref below.
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
  g_object_unref(service);
  return std::nullopt;
}

class LibsecretStore final : public SecretStore {
 public:
  state::Result<std::optional<std::string>> lookup(const SecretName& name) override {
    using R = state::Result<std::optional<std::string>>;
    if (auto err = connect()) return R::fail(*err);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "scope", name.scope.c_str(), "name",
                                                name.name.c_str(), nullptr);
    // A null secret has two meanings, so the error is tested first: with an error the read failed,
    // without one there is no such entry.
    if (error) return R::fail(error_text("could not be read", error));
    if (!secret) return R::ok(std::nullopt);
    std::string value(secret);
    secret_password_free(secret);  // wipes the keyring's copy
    return R::ok(std::move(value));
  }

  state::ErrorText store(const SecretName& name, std::string_view secret) override {
    if (auto err = connect()) return err;
    GError* error = nullptr;
    // A string_view need not end in a zero byte, which the C call relies on, hence the copy.
    std::string value(secret);
    gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, name.label.c_str(), value.c_str(),
                                             nullptr, &error, "scope", name.scope.c_str(), "name", name.name.c_str(),
                                             nullptr);
    std::fill(value.begin(), value.end(), '\0');
    if (!ok) return error_text("refused to store the key", error);
    return std::nullopt;
  }

  state::ErrorText remove(const SecretName& name) override {
    if (auto err = connect()) return err;
    GError* error = nullptr;
    secret_password_clear_sync(&kSchema, nullptr, &error, "scope", name.scope.c_str(), "name", name.name.c_str(),
                               nullptr);
    // The call's boolean is also false when nothing matched, so the error alone tells a real
    // failure from an absent entry.
    if (error) return error_text("could not remove the key", error);
    return std::nullopt;
  }
};

}  // namespace

SecretStore& system_secret_store() {
  // Built on the first call and shared from then on; it holds no connection, as each operation
  // runs `connect` first.
  static LibsecretStore store;
  return store;
}

}  // namespace platform
