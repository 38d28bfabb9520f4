#pragma once
// GNOME's proxy settings for tests: the real schema ("org.gnome.system.proxy",
// from gsettings-desktop-schemas, with its child "org.gnome.system.proxy.http")
// over a memory backend, so that nothing of the machine's or the user's
// settings is read or changed.

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <string>
#include <vector>

#include "platform/SystemProxy.h"

namespace zztest {

// New settings in `mode` ("manual", "auto", "none") with those ignore-hosts;
// null when the schema is not installed. The caller unrefs them.
inline GSettings* NewGnomeProxySettings(const char* mode, std::vector<const char*> ignoreHosts) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (!schema) return nullptr;
  g_settings_schema_unref(schema);
  GSettingsBackend* backend = g_memory_settings_backend_new();
  GSettings* settings = g_settings_new_with_backend("org.gnome.system.proxy", backend);
  g_object_unref(backend);
  ignoreHosts.push_back(nullptr);
  g_settings_set_strv(settings, "ignore-hosts", ignoreHosts.data());
  g_settings_set_string(settings, "mode", mode);
  return settings;
}

// GNOME's manual proxy at host:port for http:// and https:// addresses (or
// at host:httpsPort for https:// ones, when given), as a
// session of this process's user (not root) sees it: the memory-backed
// settings, with the stored pair in "org.gnome.system.proxy.http" when `user`
// is given, and a resolver that answers as GNOME's does from them: http://
// addresses with the pair percent-encoded into the answer, https:// ones
// without it. Undone at the end of the scope.
class GnomeDesktopStandIn {
 public:
  GnomeDesktopStandIn(const std::string& host, int port, const char* user = nullptr,
                      const char* password = nullptr, int httpsPort = 0) {
    if (httpsPort == 0) httpsPort = port;
    settings_ = NewGnomeProxySettings("manual", {"localhost"});
    if (!settings_) return;
    GSettings* http = g_settings_get_child(settings_, "http");
    g_settings_set_string(http, "host", host.c_str());
    g_settings_set_int(http, "port", port);
    g_settings_set_boolean(http, "use-authentication", user != nullptr);
    g_settings_set_string(http, "authentication-user", user ? user : "");
    g_settings_set_string(http, "authentication-password", password ? password : "");
    g_object_unref(http);
    GSettings* https = g_settings_get_child(settings_, "https");
    g_settings_set_string(https, "host", host.c_str());
    g_settings_set_int(https, "port", httpsPort);
    g_object_unref(https);

    std::string userInfo;
    if (user) {
      gchar* u = g_uri_escape_string(user, nullptr, TRUE);
      gchar* p = g_uri_escape_string(password ? password : "", nullptr, TRUE);
      userInfo = std::string(u) + ":" + p + "@";
      g_free(u);
      g_free(p);
    }
    const std::string address = host + ":" + std::to_string(port);
    const std::string httpsAddress = host + ":" + std::to_string(httpsPort);
    const gchar* ignore[] = {"localhost", nullptr};
    GProxyResolver* resolver = g_simple_proxy_resolver_new(nullptr, const_cast<gchar**>(ignore));
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "http",
                                          ("http://" + userInfo + address).c_str());
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https",
                                          ("http://" + httpsAddress).c_str());
    zzplatform::SystemProxy::SetDesktopResolverForTesting(resolver);
    zzplatform::SystemProxy::SetDesktopProxySettingsForTesting(settings_);
    zzplatform::SystemProxy::SetEffectiveUserForTesting(kUser);
    g_object_unref(resolver);
  }
  ~GnomeDesktopStandIn() {
    zzplatform::SystemProxy::SetEffectiveUserForTesting(-1);
    zzplatform::SystemProxy::SetDesktopProxySettingsForTesting(nullptr);
    zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
    if (settings_) g_object_unref(settings_);
  }
  GnomeDesktopStandIn(const GnomeDesktopStandIn&) = delete;
  GnomeDesktopStandIn& operator=(const GnomeDesktopStandIn&) = delete;

  // Null when GNOME's schema is not installed (nothing else was set).
  GSettings* settings() const { return settings_; }

  static constexpr long kUser = 1000;

 private:
  GSettings* settings_ = nullptr;
};

}  // namespace zztest
