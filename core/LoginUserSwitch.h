#pragma once
// LoginUserSwitch: the scope in which per-user folders are looked up.
//
// For its whole life the object holds the process-wide recursive lock
// "SwitchToLoginUserCriticalSection", so that look-ups for the console user
// never overlap and a thread that holds it may nest them. It switches no user
// id: per-user folders come from the password database mapped under the root
// prefix, and folders made inside the home are handed to their user by the
// owned-path walk (platform/OwnedPath.h). savedEffectiveUid() is therefore
// always (uid_t)-1 ("nothing was switched"); callers that launch programs for
// the console user take this same lock around the launch.

#include <sys/types.h>

#include <mutex>

class LoginUserSwitch {
 public:
  LoginUserSwitch();
  ~LoginUserSwitch();
  LoginUserSwitch(const LoginUserSwitch&) = delete;
  LoginUserSwitch& operator=(const LoginUserSwitch&) = delete;

  // The effective user id to restore on destruction; (uid_t)-1 when nothing
  // was switched.
  uid_t savedEffectiveUid() const { return savedEuid_; }
  bool switched() const { return savedEuid_ != static_cast<uid_t>(-1); }

  // The lock itself, for code that must exclude switches without one.
  static std::recursive_mutex& lock();

 private:
  std::unique_lock<std::recursive_mutex> guard_;
  uid_t savedEuid_ = static_cast<uid_t>(-1);
};
