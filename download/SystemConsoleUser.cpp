/*
 * Answers who the console user is through zzplatform::GetConsoleUser, leaving uid untouched on
 * failure, with one lazily made object that is never deleted.
 */
#include "download/IConsoleUser.h"
#include "platform/ConsoleUser.h"

namespace zevado {

namespace {

class SystemConsoleUser final : public IConsoleUser {
 public:
  bool consoleUserId(uid_t& uid) override {
    zzplatform::UserInfo user;
    if (!zzplatform::GetConsoleUser(&user)) return false;
    uid = user.uid;
    return true;
  }
};

}  // namespace

IConsoleUser& systemConsoleUser() {
  static SystemConsoleUser* user = new SystemConsoleUser();
  return *user;
}

}  // namespace zevado
