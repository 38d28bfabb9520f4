/*
 * Keeps one process-wide record of the latest failed token request, guarded by a mutex. Record
 * passes the error code through IsPlainErrorCode before storing it, Clear puts the record back to
 * its initial values, and Latest copies it out. Each of the three holds the lock for its whole
 * change or copy, so a reader gets a status and a code that belong to the same failure.
 */
#include "client/identity/TokenRequestFailure.h"

#include <mutex>

namespace zaruz::ruvodi::internal {

namespace {

constexpr size_t kTokenRequestFailureCodeLimit = 64;

struct TokenRequestFailureState {
  std::mutex mutex;
  bool failed = false;
  int httpStatus = 0;
  std::string errorCode;
};

// Never destroyed: request threads may still finish an exchange while the
// process exits.
TokenRequestFailureState& TokenRequestFailureGlobal() {
  static TokenRequestFailureState* state = new TokenRequestFailureState;
  return *state;
}

}  // namespace

bool TokenRequestFailure::IsPlainErrorCode(const std::string& text) {
  // The limit is inclusive: 64 characters pass, 65 do not.
  if (text.empty() || text.size() > kTokenRequestFailureCodeLimit) return false;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

void TokenRequestFailure::Record(int httpStatus, const std::string& errorCode) {
  TokenRequestFailureState& state = TokenRequestFailureGlobal();
  // Checked and copied before the lock is taken, to keep the locked part short. "invalid_grant" is
  // kept, "Invalid_grant" becomes empty because of its capital letter.
  std::string code = IsPlainErrorCode(errorCode) ? errorCode : std::string();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failed = true;
  state.httpStatus = httpStatus;
  state.errorCode = std::move(code);
}

void TokenRequestFailure::Clear() {
  TokenRequestFailureState& state = TokenRequestFailureGlobal();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failed = false;
  state.httpStatus = 0;
  state.errorCode.clear();
}

bool TokenRequestFailure::Latest(int& httpStatus, std::string& errorCode) {
  TokenRequestFailureState& state = TokenRequestFailureGlobal();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.failed) return false;
  httpStatus = state.httpStatus;
  errorCode = state.errorCode;
  return true;
}

}  // namespace zaruz::ruvodi::internal
