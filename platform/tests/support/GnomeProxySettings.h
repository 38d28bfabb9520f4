#pragma once
// GNOME's proxy settings for tests: the real schema ("org.gnome.system.proxy",
// from gsettings-desktop-schemas) over a memory backend, so that nothing of
// the machine's or the user's settings is read or changed.

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <vector>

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

}  // namespace zztest
