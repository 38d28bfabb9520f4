/*
 * Reads, stores and deletes keyring items by turning libsecret's asynchronous calls into blocking
 * ones with a deadline. Open must succeed first: it connects to the bus, asks whether a Secret
 * Service is running, opens the service and hands over an object that owns the main context, the
 * connection and the service. Find, Store and Delete then run each call on that context through
 * runWithDeadline and translate GLib errors into errno values. The one state shared between
 * connections is the mutex-guarded set of bus addresses that timed out.
 */
#include "client/platform/SecretService.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kSecretServiceBusName[] = "org.freedesktop.secrets";
constexpr char kSecretServicePath[] = "/org/freedesktop/secrets";
constexpr char kSecretServiceInterface[] = "org.freedesktop.Secret.Service";

const SecretSchema* secretItemSchema() {
  // Built once, on first use. The zeroed entries after "account" end the attribute list, and with
  // no flags set a search matches the schema name as well as the attributes.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.zaruz.ruvodi.Item";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Addresses whose bus accepted a connection and then did not answer in time:
// asked once per process.
std::mutex& silentBusMutex() {
  // The mutex and the set below are never destroyed, so a thread still running while the process
  // exits can use them.
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::set<std::string>& silentBuses() {
  static auto* addresses = new std::set<std::string>();
  return *addresses;
}

// One asynchronous GLib call run to its end on the connection's own main
// context, cancelled at the deadline. GIO always completes a cancelled call,
// so the wait ends.
struct SecretServicePending {
  GAsyncResult* result = nullptr;
};

void secretServiceCallDone(GObject*, GAsyncResult* result, gpointer data) {
  // GIO only lends the result to the callback, so a reference is taken here. The caller of
  // runWithDeadline releases it after the matching finish call.
  static_cast<SecretServicePending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean secretServiceCancelAtDeadline(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

template <typename Start>
GAsyncResult* runWithDeadline(GMainContext* context, int timeoutMs, Start start) {
  // GIO delivers a callback to the context that is the thread's default when the call starts, so
  // the push must come before start and be matched by the pop. The timer sits on the same context,
  // which lets one loop serve both. Pending lives on this stack frame, so the loop may not end
  // before the callback has run, even once the deadline has passed.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs > 0 ? timeoutMs : 1));
  g_source_set_callback(timer, secretServiceCancelAtDeadline, cancellable, nullptr);
  g_source_attach(timer, context);
  SecretServicePending pending;
  start(cancellable, &secretServiceCallDone, &pending);
  while (!pending.result) g_main_context_iteration(context, TRUE);
  // The timer only borrows the cancellable, so it is destroyed before that reference is released.
  // If it has already fired, destroying it again does nothing.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  return pending.result;
}

int secretServiceErrno(const GError* error) {
  if (!error) return EIO;
  // The timer in runWithDeadline is what cancels these calls, so a cancelled call means that the
  // deadline passed.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
    return ETIMEDOUT;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
    return EACCES;
  return EIO;
}

// Milliseconds left until the deadline (monotonic microseconds), at least 1.
int remainingMs(gint64 deadline) {
  // With 2500 ms of a 3000 ms limit used, 500 remain. At 250 ms past the deadline the result is 1,
  // not -250, because GDBus takes -1 as a request for its own default timeout.
  gint64 left = (deadline - g_get_monotonic_time()) / 1000;
  return left < 1 ? 1 : static_cast<int>(left);
}

bool busCarries(const std::string& text) {
  // The names travel as C strings, so one holding a NUL would be cut there and could address a
  // different item.
  return text.find('\0') == std::string::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The attributes of an item; the table borrows the texts.
GHashTable* itemAttributes(const std::string& service, const std::string& account) {
  // No copy or free functions are set, so both strings must outlive the table. The callers release
  // it once their call has ended.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

}  // namespace

std::string SecretServiceConnection::SessionBusAddress() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // The fallback socket must belong to this process's effective user. For /run/user/1000/bus the
  // result is "unix:path=/run/user/1000/bus"; escaping keeps characters with a meaning in D-Bus
  // addresses from being read as syntax.
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

SecretServiceConnection::SecretServiceConnection(GMainContext* context, GDBusConnection* bus,
                                                 SecretService* service)
    : context_(context), bus_(bus), service_(service) {}

// Also cleans up after an Open that stopped halfway, when the bus or the service is still null.
// The context goes last, because closing can leave work queued on it.
SecretServiceConnection::~SecretServiceConnection() {
  if (service_) g_object_unref(service_);
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Lets what the closing left queued (finalised proxies' subscriptions) run.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

int SecretServiceConnection::Open(std::unique_ptr<SecretServiceConnection>* connection,
                                  int timeoutMs) {
  if (!connection) return EINVAL;
  const std::string address = SessionBusAddress();
  if (address.empty()) return ENOENT;
  {
    // The lock covers the lookup only, not the connecting, so threads that open the same silent
    // address at the same time may each wait out their own deadline.
    std::lock_guard<std::mutex> lock(silentBusMutex());
    if (silentBuses().count(address)) return ETIMEDOUT;
  }
  // The first use in a process registers GLib's and libsecret's types, which
  // is this process's own work, not the bus's: done before the clock starts.
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  g_type_ensure(SECRET_TYPE_SERVICE);
  // One deadline covers the three steps below: when connecting takes 1000 of 3000 ms, the
  // remaining two share 2000.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  GMainContext* context = g_main_context_new();
  // From here on the object owns what is made; its destructor releases it.
  std::unique_ptr<SecretServiceConnection> opened(new SecretServiceConnection(context, nullptr, nullptr));
  auto timedOut = [&address] {
    std::lock_guard<std::mutex> lock(silentBusMutex());
    silentBuses().insert(address);
    return ETIMEDOUT;
  };

  GError* error = nullptr;
  GAsyncResult* result = runWithDeadline(
      context, remainingMs(deadline), [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    // This makes a private connection instead of using the process's shared one, so the destructor
    // can close it without cutting off other users of the bus.
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, c, cb, d);
  });
  opened->bus_ = g_dbus_connection_new_for_address_finish(result, &error);
  g_object_unref(result);
  if (!opened->bus_) {
    // Only a timeout marks the address as silent. A refused connection gives ENOENT and is tried
    // again by the next Open.
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    return cancelled ? timedOut() : ENOENT;
  }
  // With exit-on-close set, losing the bus would end the whole process.
  g_dbus_connection_set_exit_on_close(opened->bus_, FALSE);

  // Only a service that already runs: starting one here could leave the
  // caller waiting on a keyring that nobody unlocks.
  result = runWithDeadline(
      context, remainingMs(deadline), [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    // NameHasOwner only asks the bus daemon and does not start the service.
    g_dbus_connection_call(opened->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", kSecretServiceBusName), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, remainingMs(deadline), c, cb, d);
  });
  GVariant* reply = g_dbus_connection_call_finish(opened->bus_, result, &error);
  g_object_unref(result);
  if (!reply) {
    int rc = secretServiceErrno(error);
    g_clear_error(&error);
    return rc == ETIMEDOUT ? timedOut() : ENOENT;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  // A missing service is not remembered, so a later Open finds one that has started since.
  if (!owned) return ENOENT;

  // The service's proxy lives on the process's session bus, which GLib finds
  // at the address just checked.
  result = runWithDeadline(
      context, remainingMs(deadline), [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, cb, d);
  });
  SecretService* service = secret_service_open_finish(result, &error);
  g_object_unref(result);
  if (!service) {
    int rc = secretServiceErrno(error);
    g_clear_error(&error);
    return rc == ETIMEDOUT ? timedOut() : ENOENT;
  }
  opened->service_ = service;
  // Limits each method call made through the service proxy, within the longer deadline of the
  // whole operation. Waiting for a prompt is not cut short by it, since a prompt reports its end
  // by a signal and not by a reply.
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(opened->service_), kMessageTimeoutMs);
  *connection = std::move(opened);
  return 0;
}

int SecretServiceConnection::Find(const std::string& service, const std::string& account,
                                  std::string* data) {
  if (!busCarries(service) || !busCarries(account)) return EINVAL;
  GHashTable* attributes = itemAttributes(service, account);
  GAsyncResult* result = runWithDeadline(
      context_, kCallTimeoutMs, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    // Without SECRET_SEARCH_ALL libsecret returns a single match, which is enough for reading.
    // Loading the secrets as part of the search lets the loop below take the value without another
    // call.
    secret_service_search(service_, secretItemSchema(), attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                          c, cb, d);
  });
  g_hash_table_unref(attributes);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service_, result, &error);
  g_object_unref(result);
  if (error) {
    int rc = secretServiceErrno(error);
    g_error_free(error);
    g_list_free_full(items, g_object_unref);
    return rc;
  }
  if (!items) return ENOENT;
  // A match that stayed locked: the person did not unlock the keyring.
  int rc = EACCES;
  // The first readable item sets 0 and ends the loop. Otherwise rc stays EACCES if the matches
  // were locked, or becomes EIO if an unlocked one had no value.
  for (GList* at = items; at; at = at->next) {
    SecretItem* item = SECRET_ITEM(at->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      rc = EIO;
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so NUL bytes in the secret survive, and before the unref, because the
    // bytes belong to the value. A null data pointer only tests that a readable item exists.
    if (data) data->assign(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    rc = 0;
    break;
  }
  g_list_free_full(items, g_object_unref);
  return rc;
}

int SecretServiceConnection::Store(const std::string& service, const std::string& account,
                                   const std::string& data) {
  if (!busCarries(service) || !busCarries(account)) return EINVAL;
  GHashTable* attributes = itemAttributes(service, account);
  // The explicit length keeps data with NUL bytes whole; a length of -1 would make libsecret stop
  // at the first one.
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()),
                                        "application/octet-stream");
  GAsyncResult* result = runWithDeadline(
      context_, kCallTimeoutMs, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    // The service name doubles as the label that keyring programs show. An item with the same
    // attributes is replaced, so storing twice leaves one item.
    secret_service_store(service_, secretItemSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                         service.c_str(), value, c, cb, d);
  });
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  GError* error = nullptr;
  gboolean stored = secret_service_store_finish(service_, result, &error);
  g_object_unref(result);
  int rc = stored ? 0 : secretServiceErrno(error);
  g_clear_error(&error);
  return rc;
}

// Searches first and then deletes item by item, so that a locked match is reported as EACCES.
// SECRET_SEARCH_ALL is needed so that duplicates go too; otherwise a later Find could still return
// a leftover copy.
int SecretServiceConnection::Delete(const std::string& service, const std::string& account) {
  if (!busCarries(service) || !busCarries(account)) return EINVAL;
  GHashTable* attributes = itemAttributes(service, account);
  GAsyncResult* result = runWithDeadline(
      context_, kCallTimeoutMs, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_search(service_, secretItemSchema(), attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), c,
                          cb, d);
  });
  g_hash_table_unref(attributes);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service_, result, &error);
  g_object_unref(result);
  int rc = error ? secretServiceErrno(error) : items ? 0 : ENOENT;
  g_clear_error(&error);
  // Stops at the first failure without undoing earlier deletions: with three matches and the
  // second locked, the first is gone, the third is untouched and the result is EACCES. Calling
  // again goes on with what is left.
  for (GList* at = items; at && rc == 0; at = at->next) {
    SecretItem* item = SECRET_ITEM(at->data);
    if (secret_item_get_locked(item)) {
      rc = EACCES;
      break;
    }
    // Each deletion gets a full deadline of its own, so the whole call can last longer than
    // kCallTimeoutMs.
    GAsyncResult* deleted = runWithDeadline(
        context_, kCallTimeoutMs, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_item_delete(item, c, cb, d);
    });
    if (!secret_item_delete_finish(item, deleted, &error)) rc = secretServiceErrno(error);
    g_clear_error(&error);
    g_object_unref(deleted);
  }
  // Releases the items only after the loop, since the list holds the references that the deletions
  // rely on. An empty list is fine here.
  g_list_free_full(items, g_object_unref);
  return rc;
}

}  // namespace zaruz::ruvodi::internal
