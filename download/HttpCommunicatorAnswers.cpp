// HttpCommunicator: judging each answer (the header step, the ranged-answer
// rules) and the proxy-authentication retry.

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "core/CurlTransportPolicy.h"
#include "core/HTTPAuthChallenge.h"
#include "download/CookieStore.h"
#include "download/DownloadSettings.h"
#include "download/EngineLog.h"
#include "download/HttpCommunicator.h"
#include "download/HttpErrorMapper.h"
#include "download/NtlmLock.h"

namespace zevado {

namespace {

constexpr const char* kHttpCommunicatorAnswersComponent = "HttpCommunicator";
constexpr const char* kFileChangedMessage = kFileChangedDuringRunMessage;
constexpr const char* kParseFailureMessage = "Could not parse the request/response.";

// rfind with position 0 tests the prefix alone, so W/"a" is weak and "a" is strong. An empty tag
// is not strong either, which means a missing ETag never counts as proof that the file changed.
bool isStrong(const std::string& etag) { return !etag.empty() && etag.rfind("W/", 0) != 0; }

// "bytes a-b/total" (total may be "*").
bool parseContentRange(const std::string& text, uint64_t& first, uint64_t& last) {
  unsigned long long a = 0, b = 0;
  int consumed = 0;
  if (strncasecmp(text.c_str(), "bytes ", 6) != 0) return false;
  if (std::sscanf(text.c_str() + 6, "%llu-%llu%n", &a, &b, &consumed) != 2) return false;
  const char* rest = text.c_str() + 6 + consumed;
  if (*rest != '/') return false;
  first = a;
  last = b;
  // Both outputs are written even when the range runs backwards, so the caller must look at the
  // result before using them.
  return first <= last;
}

}  // namespace

// Judges an answer from its status and headers, and leaves the verdict in members: deliverBody_
// lets the body through, responseRejected_ together with the stored error refuses it, and
// proxyAuthRequired_ marks a 407 still to be answered. checkAuthFailAndRetry also calls it to turn
// the last 407 into an error.
void HttpCommunicator::checkResponse() {
  responseChecked_ = true;
  // Status 0 means none has been recorded for this answer yet, so the handle is asked for the code
  // it saw.
  if (responseStatus_ == 0 && slot_) {
    long code = 0;
    curl_easy_getinfo(slot_->easy(), CURLINFO_RESPONSE_CODE, &code);
    responseStatus_ = static_cast<int32_t>(code);
  }
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    statusCode_ = responseStatus_;
  }
  // With 0 or 1 credential steps behind it a 407 is a challenge and no error is set. With 2 the
  // condition fails, and the 407 goes on to mapStatus, which makes it
  // ERROR_HTTP_PROXY_AUTHENTICATION.
  if (responseStatus_ == 407 && credentialApplications_ < kMaxCredentialApplications) {
    // Answered with credentials when the transfer ends; its body is not ours.
    proxyAuthRequired_ = true;
    deliverBody_ = false;
    return;
  }
  proxyAuthRequired_ = false;
  responseReceived_ = true;
  haveResponse_ = true;

  // The header step.
  DownloadError statusError;
  // True means the status is a failure. Its body is not delivered and its cookies are not stored,
  // because both steps come after this return.
  if (HttpErrorMapper::mapStatus(responseStatus_, settings_->isSingleStreamFileDownload,
                                 settings_->noRetryOnHttpErrors, statusError)) {
    setError(statusError.type, statusError.code, statusError.message);
    responseRejected_ = true;
    return;
  }
  if (headers_.empty()) {
    engineLogger().warn(kHttpCommunicatorAnswersComponent,
                        "parseHeadersAndSaveCookies : No headers found!");
    setError(ERROR_HTTP_PARSE_FAILURE, responseStatus_, kParseFailureMessage);
    responseRejected_ = true;
    return;
  }
  // Cookies are handed over before the range is judged, so an answer refused by
  // validateRangedAnswer still passes its cookies to the store.
  cookieStore().storeFromResponse(downloadUrl(), headers_.setCookieValues());

  if (kind_ == Kind::kRange && !validateRangedAnswer()) return;
  deliverBody_ = kind_ != Kind::kHead;
}

// The order of the checks decides which error the caller sees. Status comes first, then the file's
// version, the encoding and last the range, so a changed file is reported as fatal even if its
// Content-Range would not fit either. Every refusal goes through rejectAnswer, which marks the
// response rejected.
bool HttpCommunicator::validateRangedAnswer() {
  if (responseStatus_ == 200) {
    if (sentIfRange_)
      rejectAnswer(ERROR_HTTP_FATAL, kFileChangedMessage, "the whole file came for If-Range");
    else
      rejectAnswer(ERROR_HTTP_PARSE_FAILURE, kParseFailureMessage, "the range was ignored");
    return false;
  }
  if (responseStatus_ != 206) {
    rejectAnswer(ERROR_HTTP_PARSE_FAILURE, kParseFailureMessage, "not a partial answer");
    return false;
  }
  if (settings_->validatorIsLastModified) {
    // The run knows its version by date: a range of another date is another version.
    std::string lastModified = headers_.value("Last-Modified");
    // In this mode runETag_ holds the run's date, not a tag. The two dates are compared as text,
    // and a date missing on either side is no evidence of a change.
    if (!lastModified.empty() && !runETag_.empty() && lastModified != runETag_) {
      rejectAnswer(ERROR_HTTP_FATAL, kFileChangedMessage, "another Last-Modified");
      return false;
    }
  } else {
    std::string etag = headers_.value("ETag");
    // Only two strong tags can contradict each other. If either is weak or absent, the answer goes
    // on to the remaining checks.
    if (isStrong(etag) && isStrong(runETag_) && etag != runETag_) {
      rejectAnswer(ERROR_HTTP_FATAL, kFileChangedMessage, "another ETag");
      return false;
    }
  }
  std::string encoding = headers_.value("Content-Encoding");
  if (!encoding.empty() && strcasecmp(encoding.c_str(), "identity") != 0) {
    // Asked for identity and still encoded: asking again at once would only
    // be refused again, so the request waits like a busy server's.
    rejectAnswer(http_backoff_error, kParseFailureMessage, "an encoded range");
    return false;
  }
  uint64_t first = 0, last = 0;
  // The start must match exactly, while the end may fall short of the request. For a request of
  // 0-999, "bytes 0-499/5000" passes, but "bytes 0-1999/5000" and "bytes 100-999/5000" are
  // refused.
  if (!parseContentRange(headers_.value("Content-Range"), first, last) || first != rangeFirst_ ||
      last > rangeLast_) {
    rejectAnswer(ERROR_HTTP_PARSE_FAILURE, kParseFailureMessage, "another range");
    return false;
  }
  // Both ends are inclusive, hence the + 1: 0-999 expects 1000 bytes. The count comes from the
  // range asked for, not the one the server announced, so a shorter partial answer still counts as
  // incomplete.
  expectedBody_ = rangeLast_ - rangeFirst_ + 1;
  return true;
}

// The reason goes to the log only; the caller gets the type, the message and the HTTP status as
// the code.
void HttpCommunicator::rejectAnswer(int32_t type, const std::string& message, const char* reason) {
  engineLogger().warn(kHttpCommunicatorAnswersComponent,
                      "The answer to bytes %llu-%llu is not usable (status %d): %s",
                      static_cast<unsigned long long>(rangeFirst_),
                      static_cast<unsigned long long>(rangeLast_), responseStatus_, reason);
  setError(type, responseStatus_, message);
  responseRejected_ = true;
}

// ---- proxy authentication -------------------------------------------------------

bool HttpCommunicator::isProxyAuthenticationRequired(std::string& scheme) {
  // Keeps proxyAuthRequired_ in step with the status as a side effect. scheme is filled in for
  // NTLM alone, since the caller needs it only to decide about the lock; for Digest or Basic it
  // stays as it was passed in.
  if (responseStatus_ != 407) {
    proxyAuthRequired_ = false;
    return false;
  }
  proxyAuthRequired_ = true;
  long offered = 0;
  curl_easy_getinfo(slot_->easy(), CURLINFO_PROXYAUTH_AVAIL, &offered);
  if (offered & static_cast<long>(CURLAUTH_NTLM)) scheme = "NTLM";
  return true;
}

// True covers two cases: no proxy challenge to answer, or the request is queued again with
// credentials. False means an error has been set.
bool HttpCommunicator::checkAuthFailAndRetry() {
  std::string scheme;
  if (!slot_ || !isProxyAuthenticationRequired(scheme)) return true;
  if (credentialApplications_ >= kMaxCredentialApplications) {
    // Two credential steps did not satisfy the proxy.
    checkResponse();
    return false;
  }
  // The flag keeps a second 407 of the same request from taking the lock again. The lock must be
  // held before the credentials go on the handle, as the NTLM exchange starts with the resend.
  if (scheme == "NTLM" && !ntlmLockHeld_) {
    ntlmLock().lock();
    ntlmLockHeld_ = true;
    engineLogger().trace("Inside checkAuthFailAndRetry: NTLM detected, acquired critical section");
    runNtlmLockTakenHook();
  }
  // A failure here leaves the NTLM lock held; releaseNtlmLock is what gives it back.
  if (applyProxyCredentials() != 0) {
    engineLogger().trace("Inside checkAuthFailAndRetry: AuthError");
    return false;
  }
  return true;
}

// Puts the proxy's credentials on the handle and queues the same request again. Returns 0 when it
// is queued, and 2 when it is not, with the error already set.
int HttpCommunicator::applyProxyCredentials() {
  long offered = 0;
  curl_easy_getinfo(slot_->easy(), CURLINFO_PROXYAUTH_AVAIL, &offered);
  long scheme = CURLAUTH_NONE;
  // The offer is a bit mask tested from strongest to weakest, so a proxy offering Basic and Digest
  // gets Digest. The IE variant of Digest is answered as plain Digest.
  if (offered & static_cast<long>(CURLAUTH_NTLM))
    scheme = static_cast<long>(CURLAUTH_NTLM);
  else if (offered & static_cast<long>(CURLAUTH_DIGEST | CURLAUTH_DIGEST_IE))
    scheme = static_cast<long>(CURLAUTH_DIGEST);
  else if (offered & static_cast<long>(CURLAUTH_BASIC))
    scheme = static_cast<long>(CURLAUTH_BASIC);
  if (scheme == static_cast<long>(CURLAUTH_NONE)) {
    engineLogger().error(kHttpCommunicatorAnswersComponent,
                         "Failed to create authentication object from response in "
                         "applyProxyCredentials");
    setError(ERROR_HTTP_INTERNAL, 407,
             "The proxy asks for an authentication that is not supported.");
    return 2;
  }

  if (settings_->isHttps && settings_->fastReadEnabled()) {
    engineLogger().info(
        "Switching SkyrushDownload to Off as we are downloading over HTTPS and proxy is "
        "available");
    settings_->switchFastReadOff();
  }
  // The pair held for the proxy that asked (the user's, else its setting's
  // own); the preference's pair names no proxy and answers none itself.
  zzplatform::ProxyCredentialPair given;
  zzplatform::SystemProxy::CredentialsFor(proxyServer_, &given);
  std::string domain, user;
  zevozo::HTTPAuthChallenge::splitAccount(given.user, &domain, &user);
  bool ntlm = scheme == static_cast<long>(CURLAUTH_NTLM);
  // The NTLM message carries the account domain; the library splits "domain\user".
  std::string userName = ntlm && !domain.empty() ? domain + "\\" + user : user;

  zevozo::CurlCredentials credentials;
  credentials.scheme = ntlm ? zevozo::HTTPAuthScheme::kNTLM
                       : scheme == static_cast<long>(CURLAUTH_DIGEST)
                           ? zevozo::HTTPAuthScheme::kDigest
                           : zevozo::HTTPAuthScheme::kBasic;
  credentials.user = userName;
  credentials.password = given.password;

  CURL* easy = slot_->easy();
  // A finished easy handle starts another transfer only after it has been removed from the multi
  // handle and added again, so the credentials are set between the two.
  curl_multi_remove_handle(slot_->multi(), easy);
  bool ok = zevozo::CurlTransportPolicy::applyCredentials(easy, zevozo::CurlAuthTarget::kProxy,
                                                          credentials);
  resetResponse();
  // Counted before the outcome is known, so a step that fails uses up one of the allowed
  // applications too.
  ++credentialApplications_;
  // If the credentials could not be set, the handle is not added back, and the request never goes
  // out without them.
  if (!ok || curl_multi_add_handle(slot_->multi(), easy) != CURLM_OK) {
    engineLogger().error(kHttpCommunicatorAnswersComponent,
                         "Unable to send the request again with proxy credentials");
    setError(ERROR_HTTP_FATAL, CURLE_FAILED_INIT, "Unable to create the HTTP request");
    return 2;
  }
  return 0;
}

// A SOCKS proxy asks in its handshake, and the pair held for it went on the
// handle before the transfer (configureTransfer). Its refusal is the proxy's
// last word, as its last 407 is, unless the request went without a pair and
// one is held for the proxy now (handed over by the window after the first
// requests): then the request goes once more, with that pair.
bool HttpCommunicator::socksProxyRefused(CURLcode result) {
  // False means the result is not a SOCKS refusal and is left to the caller. True means it has
  // been dealt with: either the request is queued again and phase_ is untouched, or an error is
  // set and phase_ is kFailed.
  if (!slot_ || !socksPair_ || !socksPair_->refused(slot_->easy(), result)) return false;
  CURL* easy = slot_->easy();
  if (socksPair_->mayGoAgain()) {
    engineLogger().info("The SOCKS proxy %s port %d asks for credentials: going again with "
                        "those held for it now",
                        proxyServer_.host.c_str(), proxyServer_.port);
    curl_multi_remove_handle(slot_->multi(), easy);
    resetResponse();
    // The SOCKS retry draws on the same counter as the 407 answers.
    ++credentialApplications_;
    // The order matters: the pair goes on, pairPut confirms there really was one, and only then is
    // the handle queued.
    if (socksPair_->putOn(easy) && socksPair_->pairPut() &&
        curl_multi_add_handle(slot_->multi(), easy) == CURLM_OK) {
      return true;
    }
    engineLogger().error(kHttpCommunicatorAnswersComponent,
                         "Unable to send the request again with proxy credentials");
    setError(ERROR_HTTP_FATAL, CURLE_FAILED_INIT, "Unable to create the HTTP request");
    phase_ = Phase::kFailed;
    return true;
  }
  engineLogger().error(kHttpCommunicatorAnswersComponent,
                       "The SOCKS proxy %s port %d asks for credentials: %s",
                       proxyServer_.host.c_str(), proxyServer_.port,
                       socksPair_->pairPut() ? "it refused the ones held for it"
                                             : "none are held for it");
  setError(ERROR_HTTP_PROXY_AUTHENTICATION, 407, "");
  phase_ = Phase::kFailed;
  return true;
}

void HttpCommunicator::releaseNtlmLock() {
  // Does nothing when this communicator does not hold the lock, so callers need not check first.
  if (!ntlmLockHeld_) return;
  engineLogger().trace("Inside checkAuthFailAndRetry: Releasing NTLM critical section");
  ntlmLockHeld_ = false;
  ntlmLock().unlock();
}

}  // namespace zevado
