// The web views' check of a refused certificate against the process's own
// trust anchors, with the test CA's certificates.

#include "ui/ProcessTrustAnchors.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "core/HTTPConnector.h"
#include "testbed/TestPaths.h"

namespace {

// Builds the path of a file in the test CA's folder under the build's binary directory. It doesn't
// check that the file exists, so the missing.pem row gets a path too.
std::string ca(const std::string& name) { return zztestbed::BinaryDir() + "/testbed/ca/" + name; }

class ProcessTrustAnchorsTest : public ::testing::Test {
 protected:
  // The anchor file is set through a static call and outlives the fixture, so it is cleared here
  // to keep later tests in the process from inheriting it.
  void TearDown() override { zevozo::HTTPConnector::setProcessCAFile(""); }

  // Takes `anchors` as a full path or empty, but `certificate` as a bare name that goes through
  // ca(). Each call sets the anchors anew, so the order of the rows doesn't matter.
  static bool check(const std::string& anchors, const std::string& certificate,
                    const std::string& host) {
    zevozo::HTTPConnector::setProcessCAFile(anchors);
    GError* error = nullptr;
    GTlsCertificate* peer = g_tls_certificate_new_from_file(ca(certificate).c_str(), &error);
    // A certificate that fails to load also returns false below; this expectation keeps such a row
    // from passing as a refusal.
    EXPECT_EQ(error, nullptr) << certificate;
    if (error) g_error_free(error);
    if (!peer) return false;
    const bool trusted = zzui::ChainsToProcessAnchors(peer, host);
    g_object_unref(peer);
    return trusted;
  }
};

TEST_F(ProcessTrustAnchorsTest, OnlyAPeerOfTheAnchorsNamingTheHostIsTrusted) {
  const struct {
    const char* anchors;
    const char* certificate;
    const char* host;
    bool trusted;
  } rows[] = {
      {"root-ca.pem", "server.pem", "127.0.0.1", true},
      {"root-ca.pem", "server.pem", "localhost", true},
      {"root-ca.pem", "server.pem", "127.0.0.2", false},       // another name
      {"root-ca.pem", "server.pem", "", false},
      {"root-ca.pem", "server-unknown-ca.pem", "127.0.0.1", false},
      {"root-ca.pem", "server-self-signed.pem", "127.0.0.1", false},
      {"root-ca.pem", "server-expired.pem", "127.0.0.1", false},
      {"unknown-ca.pem", "server.pem", "127.0.0.1", false},   // other anchors
      {"", "server.pem", "127.0.0.1", false},                 // no anchors of its own
      {"missing.pem", "server.pem", "127.0.0.1", false},
      {"root-ca.key", "server.pem", "127.0.0.1", false},      // no certificate in it
  };
  for (const auto& row : rows) {
    // An empty name must stay empty, since ca("") would give the folder's path instead of no
    // anchor file.
    const std::string anchors = *row.anchors ? ca(row.anchors) : "";
    EXPECT_EQ(check(anchors, row.certificate, row.host), row.trusted)
        << row.anchors << " " << row.certificate << " " << row.host;
  }
}

}  // namespace
