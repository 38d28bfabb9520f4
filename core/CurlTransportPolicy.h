#pragma once
// The transport rules every HTTP client of the process applies to its libcurl
// easy handles, so that none of them can drift from the others:
//
//   - HTTP/1.1 over http and https only, for the first request and for every
//     redirect (file:, ftp:, smb: and the rest are refused by the library);
//   - credentials, Authorization and Cookie fields never follow a redirect
//     to another origin (scheme, host or port);
//   - TLS peers and TLS proxies always verified, chain and host name; trust is
//     added only by naming a CA file, never by turning verification off;
//   - the proxy always set explicitly ("" = a direct connection), so the
//     library never picks one up from the environment on its own;
//   - a SOCKS5 proxy is offered no authentication and user/password (the
//     latter only with proxy credentials), never GSS-API: the proxy may be
//     one a caller chose (the elevated child takes its parent's), and GSS-API
//     would hand it a Kerberos ticket of this process's user;
//   - no signals (the handle may run on any thread), no verbose output (it
//     would print request fields, credentials included, to stderr).
//
// The caller sets the URL, its request fields, its callbacks and anything else
// that belongs to one request. Stateless apart from the process-wide CA file;
// callable from any thread.

#include <curl/curl.h>

#include <string>

#include "core/HTTPAuthChallenge.h"

namespace zevozo {

// What varies from one client (or one request) to the next.
struct CurlTransportSettings {
  // PEM file of trust anchors that replaces the system's store; "" takes the
  // process-wide file (setProcessCAFile), and the system's store when that is
  // empty too. Used for the peer and for an https proxy alike.
  std::string caFile;
  std::string proxyUrl;  // "scheme://host:port"; "" = direct
  std::string noProxy;   // hosts that bypass the proxy (libcurl's NOPROXY list)
  bool followRedirects = false;
  long maxRedirects = 0;           // with followRedirects
  long connectTimeoutSeconds = 0;  // 0: the library's own (300 s)
  long totalTimeoutMillis = 0;     // whole transfer; 0: none
  // Transfers slower than lowSpeedLimitBytes per second for lowSpeedTimeSeconds
  // end with a time-out; 0 for either: no such limit.
  long lowSpeedLimitBytes = 0;
  long lowSpeedTimeSeconds = 0;
  // CURL_ERROR_SIZE bytes for the library's error text, kept alive as long as
  // the handle runs; null: none.
  char* errorBuffer = nullptr;
};

// Credentials answered to an authentication challenge.
struct CurlCredentials {
  HTTPAuthScheme scheme = HTTPAuthScheme::kNone;
  std::string user;  // "domain\user" for schemes that carry an account domain
  std::string password;
};

enum class CurlAuthTarget { kProxy, kServer };

class CurlTransportPolicy {
 public:
  // Initialises libcurl once per process (later calls return the first
  // result). Programs call it before they start threads; clients call it in
  // their constructors too.
  static bool initialize();

  // The process-wide CA file ("" = the system's store).
  static void setProcessCAFile(const std::string& path);
  static std::string processCAFile();
  // settingsCAFile when not empty, else the process-wide file.
  static std::string effectiveCAFile(const std::string& settingsCAFile);

  // Applies the rules above with the given settings. False when the library
  // refused an option: the handle must not be used for a transfer then.
  static bool apply(CURL* handle, const CurlTransportSettings& settings);

  // Sends the credentials with the given scheme only (kNone is refused: false)
  // to the proxy or to the server.
  static bool applyCredentials(CURL* handle, CurlAuthTarget target,
                               const CurlCredentials& credentials);

  // Hands a proxy the user name and password exactly as given ("%41", ":",
  // "@", blanks and letters beyond ASCII included): both percent-encoded and
  // joined by ":" into CURLOPT_PROXYUSERPWD, the one option documented to
  // decode them, in every libcurl. libcurl up to 8.7 also decodes
  // CURLOPT_PROXYUSERNAME and CURLOPT_PROXYPASSWORD, against their
  // documentation, so a password holding "%41" would arrive as "A". Every
  // road sets a proxy's pair through this. Leaves the scheme alone.
  static bool applyProxyUserPassword(CURL* handle, const std::string& user,
                                     const std::string& password);

  // True for the libcurl codes of a failed TLS handshake or TLS set-up
  // (verification, certificates, ciphers, engines, pinning, shutdown).
  static bool isTlsFailure(int curlCode);
};

}  // namespace zevozo
