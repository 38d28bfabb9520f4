#pragma once
// The privileged helper daemon's work: it runs as root, takes one request per
// connection on its Unix socket (HelperToolSocket.h) and starts a program as
// root for a caller that may ask for it.
//
// Request: "<action><actionType>createProcess</actionType><actionArgs>
// <cmdArgs><cmdArg>..</cmdArg>..</cmdArgs><processPath>..</processPath>
// <waitForFinish>true|false</waitForFinish>[<dependencies>..]</actionArgs>
// </action>". Answer: "<output><result>R</result>[<retCode>N</retCode>]
// </output>" where R is
//   "Success"                 the program was started; retCode is its process
//                             id, or its exit status when waitForFinish was
//                             "true" (any case)
//   "NotAuthorized"           the authoriser refused the caller
//   "AuthorizationCancelled"  the caller's user dismissed the authentication
//   "Refused"                 the request asked for something never done
//   "Fail"                    the request could not be read or carried out
//
// Who may ask for what, checked for every request:
//   - the caller is the process at the other end of the connection
//     (SO_PEERCRED), never what the request says about itself;
//   - the authoriser decides for that process (polkit's pkcheck on the action
//     "com.zaruz.ruv.installer.v2.createProcess"; tests configure "allow-all");
//   - processPath is the caller's own running executable (same file, by
//     device and inode of /proc/<pid>/exe) or the installed installer utility
//     of the settings, and its component (the ".app" bundle that holds it, or
//     the file) has a valid, trusted signature whose signer is one of the
//     maker names (platform/CodeSignature.h: DefaultCodeSignAnchorsFile,
//     DefaultCodeSignMakerNames);
//   - its arguments are only the installer's own options ("--pipename=",
//     "--locale=", "--pid=", "--test=", "--mode=blessHelper");
//   - the program is started from the descriptor of the file that was
//     checked, with an argument vector (no shell, no PATH search), the fixed
//     environment of the settings, a session of its own and /dev/null as its
//     standard streams; when the caller ended before the program was running,
//     the program is killed and the answer is "Fail";
//   - a file dependency is copied (a regular file, no link followed) into a
//     fresh folder of the staging folder, under its relative destination
//     without ".." components; folder dependencies are refused.
// Nothing here logs; the daemon's program prints one line per request.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zzplatform {

inline constexpr char kHelperPolkitAction[] = "com.zaruz.ruv.installer.v2.createProcess";

struct HelperPeer {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
};

enum HelperAuthorization {
  kHelperAuthorized = 0,
  kHelperNotAuthorized = 1,
  kHelperAuthorizationDismissed = 2,
  kHelperAuthorizationFailed = 3,
};

struct HelperDaemonSettings {
  std::string socketPath;     // "socket=": where it listens (default HelperToolSocketPath())
  bool allowAll = false;      // "authorizer=allow-all" (else "polkit")
  std::string pkcheckPath = "/usr/bin/pkcheck";  // "pkcheck="
  std::string utilityPath;    // "utility=": the installed installer utility, also startable
  std::string stagingFolder;  // "staging=": root's folder for dependencies
  // "env=NAME=value" lines: the whole environment of the daemon and of every
  // program it starts (PATH is "/usr/sbin:/usr/bin:/sbin:/bin" unless given).
  std::vector<std::string> environment;
};

// Reads "key=value" lines ('#' starts a comment line). The file must be a
// regular file (no link) owned by root that neither group nor others can
// write. 0, or errno-like codes with a one-line *error.
int LoadHelperDaemonSettings(const std::string& path, HelperDaemonSettings* out,
                             std::string* error);

struct HelperDaemonOps {
  // Empty: polkit (or allow-all from the settings).
  std::function<int(const HelperPeer&)> authorize;
  // Starts the program of exeFd; empty: StartProgramFromFd.
  std::function<int(int exeFd, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, bool wait, pid_t* pid, int* exitStatus)>
      start;
};

// What one request came to, for the daemon's log line.
struct HelperRequestOutcome {
  std::string answer;       // the <output> text sent back
  std::string processPath;  // as requested
  std::string reason;       // why it was not started ("" on success)
};

// The whole exchange on an accepted connection: reads the request (10 s
// limit), identifies the caller, answers. Never raises.
HelperRequestOutcome ServeHelperConnection(int fd, const HelperDaemonSettings& settings,
                                           const HelperDaemonOps& ops);

// The request's handling for a known caller.
HelperRequestOutcome HandleHelperRequest(const std::string& request, const HelperPeer& peer,
                                         const HelperDaemonSettings& settings,
                                         const HelperDaemonOps& ops);

// pkcheck on the caller process (pid, start time, uid) with user interaction allowed.
int PolkitAuthorize(const std::string& pkcheckPath, const HelperPeer& peer);

// Starts the program whose file is open on exeFd (fexecve). Without wait the
// program runs detached (an intermediate process is reaped here) and *pid is
// its process id; with wait *exitStatus is its exit status. 0 or errno.
int StartProgramFromFd(int exeFd, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, bool wait, pid_t* pid,
                       int* exitStatus);

// Binds and listens on a new socket at path (an old socket file there is
// replaced; anything else is refused), mode 0666 so that users can connect.
// 0 or errno.
int ListenHelperSocket(const std::string& path, int* fd);

}  // namespace zzplatform
