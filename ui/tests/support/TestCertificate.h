#pragma once
// The testbed CA's server certificate, for the GUI tests that load https://
// pages from the scripted servers on 127.0.0.1.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include "testbed/ScriptedHttpServer.h"
#include "ui/HtmlView.h"

namespace zzui::testing {

// The certificate, taken for 127.0.0.1 by the view's engine. A fatal failure
// where it cannot be read: a caller that must stop there wraps the call in
// ASSERT_NO_FATAL_FAILURE.
inline void AllowTestCertificate(zzui::HtmlView& view) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(
      (zztestbed::ScriptedHttpServer::caDir() + "/server.pem").c_str(), &error);
  ASSERT_NE(certificate, nullptr) << (error ? error->message : "");
  webkit_web_context_allow_tls_certificate_for_host(
      webkit_web_view_get_context(WEBKIT_WEB_VIEW(view.widget())), certificate, "127.0.0.1");
  g_object_unref(certificate);
}

}  // namespace zzui::testing
