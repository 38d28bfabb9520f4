/*
 * Works out whose desktop session the process acts for and fills a UserInfo from the password
 * database. GetConsoleUser tries its sources in turn, and the first one that yields a user
 * decides: if that uid or name then has no password entry, the call fails instead of moving on to
 * the next source. The only state kept here is the served uid, an atomic that SetServedUid stores
 * and GetConsoleUser loads.
 */
#include "platform/ConsoleUser.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/RootPrefix.h"

namespace zzplatform {

namespace {

// Negative means no uid is set; the wider signed type keeps every 32-bit uid distinct from -1.
std::atomic<long long> g_servedUid{-1};

bool fill(const struct passwd* pw, UserInfo* out) {
  if (!pw || !out) return false;
  out->uid = pw->pw_uid;
  out->gid = pw->pw_gid;
  out->name = pw->pw_name ? pw->pw_name : "";
  out->homeInDb = pw->pw_dir ? pw->pw_dir : "";
  out->home = UnderRoot(out->homeInDb);
  out->shell = pw->pw_shell ? pw->pw_shell : "";
  return true;
}

// Accepts only text that is a number to its last character: "1000" gives 1000, while "1000x" stops
// at the x and is refused. The upper bound leaves out 0xFFFFFFFF, which is (uid_t)-1.
bool parseUid(const char* text, uid_t* uid) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFEull) return false;
  *uid = static_cast<uid_t>(v);
  return true;
}

bool activeSeatUser(uid_t* uid) {
  char** seats = nullptr;
  int n = sd_get_seats(&seats);
  bool found = false;
  // The loop runs on after a match because each seat string must be freed; a negative n skips it.
  for (int i = 0; i < n; ++i) {
    if (!found && sd_seat_get_active(seats[i], nullptr, uid) >= 0) found = true;
    free(seats[i]);
  }
  free(seats);
  return found;
}

}  // namespace

bool LookupUserByUid(uid_t uid, UserInfo* out) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || !result) return false;
  return fill(result, out);
}

bool LookupUserByName(const std::string& name, UserInfo* out) {
  if (name.empty()) return false;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
    return false;
  return fill(result, out);
}

void SetServedUid(uid_t uid) {
  g_servedUid.store(uid == static_cast<uid_t>(-1) ? -1 : static_cast<long long>(uid));
}

bool GetConsoleUser(UserInfo* out) {
  if (!out) return false;
  const char* forced = std::getenv("ZADARIZIZO_CONSOLE_USER");
  if (forced && *forced) {
    if (std::strcmp(forced, "-") == 0) return false;
    uid_t uid;
    // Digits win over names, so an all-digit user name is looked up as a uid.
    if (parseUid(forced, &uid)) return LookupUserByUid(uid, out);
    return LookupUserByName(forced, out);
  }
  long long served = g_servedUid.load();
  if (served >= 0) return LookupUserByUid(static_cast<uid_t>(served), out);
  uid_t uid;
  if (activeSeatUser(&uid)) return LookupUserByUid(uid, out);
  if (parseUid(std::getenv("SUDO_UID"), &uid) || parseUid(std::getenv("PKEXEC_UID"), &uid))
    return LookupUserByUid(uid, out);
  return LookupUserByUid(getuid(), out);
}

}  // namespace zzplatform
