/*
 * Checks which transfers, credentials and CA files CurlTransportPolicy accepts, using real libcurl
 * easy handles. NewEasy() prepares the library and hands out an owned handle; apply() puts the
 * policy on it before a URL is set and the transfer is started. The CA file is shared state of the
 * process, so the test that sets it clears it again.
 */
#include "core/CurlTransportPolicy.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/HTTPConnector.h"

namespace {

using zevozo::CurlAuthTarget;
using zevozo::CurlCredentials;
using zevozo::CurlTransportPolicy;
using zevozo::CurlTransportSettings;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

Easy NewEasy() {
  // Runs before each handle is created, so repeated calls must do no harm: the scheme test alone
  // makes five handles.
  CurlTransportPolicy::initialize();
  return Easy(curl_easy_init());
}

// Schemes other than http and https end before anything is read or sent.
TEST(CurlTransportPolicyTest, OnlyHttpAndHttpsAreSpoken) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "dict://127.0.0.1:1/x",
                          "gopher://127.0.0.1:1/x", "smb://127.0.0.1:1/x"}) {
    Easy easy = NewEasy();
    ASSERT_TRUE(easy);
    char errorText[CURL_ERROR_SIZE] = "stale";
    CurlTransportSettings settings;
    settings.errorBuffer = errorText;
    ASSERT_TRUE(CurlTransportPolicy::apply(easy.get(), settings));
    EXPECT_STREQ(errorText, "");  // cleared for this transfer
    // Setting the URL succeeds even for a refused scheme; the refusal shows when the transfer is
    // started.
    ASSERT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, url), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_UNSUPPORTED_PROTOCOL) << url;
  }
}

TEST(CurlTransportPolicyTest, RefusesWhatItCannotApply) {
  EXPECT_FALSE(CurlTransportPolicy::apply(nullptr, CurlTransportSettings()));
  Easy easy = NewEasy();
  CurlCredentials none;
  // A user name alone is not enough: the default scheme is refused for these credentials, and
  // setting kBasic is the only change that makes them acceptable.
  none.user = "u";
  EXPECT_FALSE(CurlTransportPolicy::applyCredentials(easy.get(), CurlAuthTarget::kProxy, none));
  CurlCredentials basic = none;
  basic.scheme = zevozo::HTTPAuthScheme::kBasic;
  EXPECT_TRUE(CurlTransportPolicy::applyCredentials(easy.get(), CurlAuthTarget::kProxy, basic));
  EXPECT_TRUE(CurlTransportPolicy::applyCredentials(easy.get(), CurlAuthTarget::kServer, basic));
  EXPECT_FALSE(CurlTransportPolicy::applyCredentials(nullptr, CurlAuthTarget::kServer, basic));
}

// The framework connector and every other client share one process-wide CA file.
TEST(CurlTransportPolicyTest, OwnCAFileComesBeforeTheProcessWideOne) {
  // Set through the connector and read through the policy, then cleared the other way round, so
  // two separate copies of the path would fail the test.
  zevozo::HTTPConnector::setProcessCAFile("/process/ca.pem");
  EXPECT_EQ(CurlTransportPolicy::processCAFile(), "/process/ca.pem");
  EXPECT_EQ(CurlTransportPolicy::effectiveCAFile(""), "/process/ca.pem");
  EXPECT_EQ(CurlTransportPolicy::effectiveCAFile("/own/ca.pem"), "/own/ca.pem");
  // An empty path means that no process-wide file is set, and it also keeps this one away from
  // later tests.
  CurlTransportPolicy::setProcessCAFile("");
  EXPECT_EQ(zevozo::HTTPConnector::processCAFile(), "");
  EXPECT_EQ(CurlTransportPolicy::effectiveCAFile(""), "");
}

// A timeout is not counted as a TLS failure, although one can occur during a handshake: the code
// alone does not tell.
TEST(CurlTransportPolicyTest, TlsFailuresAreTheHandshakeAndSetUpCodes) {
  for (int code : {CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT_BADFILE,
                   CURLE_SSL_PINNEDPUBKEYNOTMATCH, CURLE_SSL_CLIENTCERT})
    EXPECT_TRUE(CurlTransportPolicy::isTlsFailure(code)) << code;
  // Asking a server for TLS it does not offer is not a failed handshake.
  for (int code : {CURLE_OK, CURLE_USE_SSL_FAILED, CURLE_OPERATION_TIMEDOUT, CURLE_COULDNT_CONNECT})
    EXPECT_FALSE(CurlTransportPolicy::isTlsFailure(code)) << code;
}

}  // namespace
