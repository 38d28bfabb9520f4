#pragma once
// The desktop's keyring through the Secret Service (libsecret over the session
// bus): the thin layer under SecretServiceKeychain.
//
// The session bus is only the one the environment names (DBUS_SESSION_BUS_ADDRESS,
// else the socket $XDG_RUNTIME_DIR/bus): none is started or searched for. Open
// connects to it and checks that a Secret Service runs there, all within one
// short deadline (3 s), so a process without a desktop session (a headless run, CI)
// learns at once that there is none, and a bus that accepts and then says
// nothing costs that deadline once per process: an address that timed out is
// not tried again.
//
// Items carry the attributes "service" and "account" under the schema
// "com.zaruz.ruvodi.Item" and live in the default collection; a locked
// collection is unlocked through the service's own prompt. Each call on an
// open connection has a deadline of its own, long enough for a person to
// answer that prompt; a single message the service leaves unanswered fails
// sooner.
//
// Results are 0 or an errno value, as the item store's (platform/ItemStore.h):
// ENOENT no such item (or, from Open, no bus or no service on it), EACCES the
// keyring stayed locked or refused, ETIMEDOUT no answer in time, EINVAL a name
// the bus cannot carry (not UTF-8, or holding a NUL), EIO anything else.
// Nothing throws. A connection serves one thread at a time; its calls run on
// that thread (GLib's own worker thread carries the messages).

#include <memory>
#include <string>

struct _GDBusConnection;
struct _GMainContext;
struct _SecretService;

namespace zaruz::ruvodi::internal {

class SecretServiceConnection {
 public:
  static constexpr int kOpenTimeoutMs = 3000;
  static constexpr int kCallTimeoutMs = 120000;
  static constexpr int kMessageTimeoutMs = 10000;

  // The session bus the environment names; "" when it names none.
  static std::string SessionBusAddress();

  static int Open(std::unique_ptr<SecretServiceConnection>* connection,
                  int timeoutMs = kOpenTimeoutMs);
  ~SecretServiceConnection();
  SecretServiceConnection(const SecretServiceConnection&) = delete;
  SecretServiceConnection& operator=(const SecretServiceConnection&) = delete;

  int Find(const std::string& service, const std::string& account, std::string* data);
  // Creates the item, or replaces the data of the one there.
  int Store(const std::string& service, const std::string& account, const std::string& data);
  int Delete(const std::string& service, const std::string& account);

 private:
  SecretServiceConnection(_GMainContext* context, _GDBusConnection* bus, _SecretService* service);

  _GMainContext* context_;
  _GDBusConnection* bus_;
  _SecretService* service_;
};

}  // namespace zaruz::ruvodi::internal
