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
//     "com.zaruz.ruv.installer.v2.createProcess", HelperPolkitPolicy(); tests
//     and the demo configure "allow-all", which serves the one uid of
//     "allowUser=" and nobody else); pkcheck's exit codes: 0 authorised, 1 not
//     authorised ("NotAuthorized"), 2 no authentication agent ("Fail": the
//     user was never asked), 3 dismissed by the user
//     ("AuthorizationCancelled": the caller does not ask again), anything
//     else ("Fail");
//   - processPath is the caller's own running executable (same file, by
//     device and inode of /proc/<pid>/exe) or the installed installer utility
//     of the settings;
//   - its arguments are only the installer's own options ("--pipename=",
//     "--locale=", "--pid=", "--test=", "--mode=blessHelper"), each at the
//     start of its argument; "--pid=" names the caller's own process id and
//     nothing else (the program serves the user of the process it names).
// What runs is root's own copy: the program's component (the ".app" bundle
// that holds it, or the file with its "<file>.sig") is copied into a fresh
// folder (mode 0700) of the staging folder through descriptors that follow no
// link, and that copy must have a valid, trusted signature whose signer is one
// of the maker names (platform/CodeSignature.h: DefaultCodeSignAnchorsFile,
// DefaultCodeSignMakerNames). The copy is started, from its own descriptor,
// with its path as argv[0], the requested arguments and "--sourcePath=" with
// the folder that holds the caller's component (where the installer finds
// its disk image and offline layout), an argument vector (no shell, no PATH
// search), the fixed environment of the settings, a session of its own and
// /dev/null as its standard streams. When the caller has ended by the time
// the program runs, the program is killed and the answer is "Fail" (with or
// without waitForFinish). The one file dependency accepted is the
// installer's product-install library ("resources/ZaruzREZ.dylib" beside the
// caller's component, reached without following a link through folders of
// the caller or root), copied the same way (a regular file only) to
// "resources" beside the component's copy, with its "ZaruzREZ.dylib.sig"
// when that folder holds one (a regular file only; the started program
// checks the library's signature); any other source is refused
// without being opened, and folder dependencies are refused. The copies of
// one request share one size limit (the setting "stagingLimit"), and those of
// all requests at once another ("stagingTotalLimit"). The request's folder is
// removed once its program has ended (FinishHelperRequest), or at once when
// nothing was started; PrepareStagingFolder removes what a daemon that died
// left behind.
// Nothing here logs; the daemon's program prints one line per request.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/HelperStaging.h"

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
  kHelperNoAuthenticationAgent = 4,
};

struct HelperDaemonSettings {
  std::string socketPath;     // "socket=": where it listens (default HelperToolSocketPath())
  bool allowAll = false;      // "authorizer=allow-all" (else "polkit")
  // "allowUser=" (an account's name or number): the one account an
  // allow-all daemon serves; every other caller is "NotAuthorized". Required
  // with allow-all.
  uid_t allowUid = static_cast<uid_t>(-1);
  std::string pkcheckPath = "/usr/bin/pkcheck";  // "pkcheck="
  std::string utilityPath;    // "utility=": the installed installer utility, also startable
  // "staging=": root's folder for the copies (default HelperStagingFolder()).
  std::string stagingFolder;
  // "stagingLimit=": the bytes one request may copy, well above the installer's bundle.
  uint64_t stagingLimit = uint64_t{4} << 30;
  // "stagingTotalLimit=": the bytes the staging folder holds for all requests
  // at once (the process's pool, read when the first request is staged).
  uint64_t stagingTotalLimit = uint64_t{8} << 30;
  // "env=NAME=value" lines: the whole environment of the daemon and of every
  // program it starts (PATH is "/usr/sbin:/usr/bin:/sbin:/bin" unless given).
  std::vector<std::string> environment;
  // "requestTimeoutMs=": how long a connection may take to send its request.
  int requestTimeoutMs = 10000;
  // "maxRequestBytes=": the longest request read from a caller not yet
  // authorised; a real one is a few hundred bytes.
  uint32_t maxRequestBytes = 64 * 1024;
  // "maxConnections=" and "maxConnectionsPerUser=": connections served at
  // once, in all and from one user (the peer's account, PeerAccount.h: the
  // subordinate uids of a user's namespaces count as that user). A
  // connection over either is closed as soon as it is accepted, so that one
  // user's flood leaves room for everyone else and the daemon's threads,
  // memory and descriptors stay bounded.
  size_t maxConnections = 64;
  size_t maxConnectionsPerUser = 8;
};

// Reads "key=value" lines ('#' starts a comment line). The file must be a
// regular file (no link) owned by root that neither group nor others can
// write. 0, or errno-like codes with a one-line *error.
// With `narrowed` (the daemon's own start): a file that group or others can
// read (it may hold root's proxy credentials) is narrowed to 0600 through
// the descriptor it was read from, never by its path, which could lead
// elsewhere by then; *narrowed says whether it was. A file that cannot be
// narrowed is refused.
int LoadHelperDaemonSettings(const std::string& path, HelperDaemonSettings* out,
                             std::string* error, bool* narrowed = nullptr);

struct HelperDaemonOps {
  // Empty: polkit (or allow-all from the settings).
  std::function<int(const HelperPeer&)> authorize;
  // Starts the program of exeFd as a child of this process, not waited for;
  // empty: StartProgramFromFd.
  std::function<int(int exeFd, const std::vector<std::string>& argv,
                    const std::vector<std::string>& env, pid_t* pid)>
      start;
  // For tests: called with the staged program once its signature was found
  // good, before the dependencies are copied and anything is started.
  std::function<void(const std::string& stagedProgram)> checked;
  // Where the requests' bytes are counted together; empty: one pool for the
  // process, of settings.stagingTotalLimit bytes.
  StagingPool* stagingPool = nullptr;
};

// What one request came to, for the daemon's log line.
struct HelperRequestOutcome {
  std::string answer;       // the <output> text sent back
  std::string processPath;  // as requested
  std::string reason;       // why it was not started ("" on success)
  // The caller's own text the reason is about (the refused argument, the
  // signer's name), apart from the reason so that the log line can quote it.
  std::optional<std::string> reasonSubject;
  // Left for FinishHelperRequest: the program started without waiting (a
  // child of this process, still to be reaped) and the request's folder.
  pid_t running = -1;
  std::string stagingFolder;
  // What the folder holds, given back to its pool with it.
  StagingPool* stagingPool = nullptr;
  uint64_t stagedBytes = 0;
};

// The staging folder of the settings: "staging=", else
// "<root>/Library/PrivilegedHelperTools/com.zaruz.ruv.installer.v2.staging".
std::string HelperStagingFolder(const HelperDaemonSettings& settings);

// The whole exchange on an accepted connection: reads the request
// (settings.requestTimeoutMs), identifies the caller, answers. Never raises.
// The caller then calls FinishHelperRequest.
HelperRequestOutcome ServeHelperConnection(int fd, const HelperDaemonSettings& settings,
                                           const HelperDaemonOps& ops);

// The request's handling for a known caller.
HelperRequestOutcome HandleHelperRequest(const std::string& request, const HelperPeer& peer,
                                         const HelperDaemonSettings& settings,
                                         const HelperDaemonOps& ops);

// Waits for the program a request left running, then removes the request's
// staging folder.
void FinishHelperRequest(HelperRequestOutcome* outcome);

// Accepts connections on listenFd until it is shut down (shutdown(2)) or
// fails for good, serving each on a thread of its own, so that a caller that
// sends nothing holds up nobody else. Connections over settings'
// maxConnections or maxConnectionsPerUser are closed at once, and so is one
// whose peer has ended by the time it is accepted (nothing would be run for
// it). Running out of descriptors, memory or buffers in accept or in telling
// the peer's account, or of threads, is a pause, never the end of the
// service. `answered` (may be empty) is called on the connection's thread
// with each outcome as soon as it was answered; the thread then finishes the
// request. `notice` (may be empty) gets one line when a cap starts refusing
// (for a user: again only once that user had no connection left; overall:
// once the connections fell to half the cap) and when a shortage starts
// (again only after a connection was served). Every thread is joined before
// it returns. 0 after a shutdown, else errno of accept.
int ServeHelperSocket(int listenFd, const HelperDaemonSettings& settings, const HelperDaemonOps& ops,
                      const std::function<void(const HelperRequestOutcome&)>& answered,
                      const std::function<void(const std::string&)>& notice = {});

// pkcheck on the caller process (pid, start time, uid) with user interaction
// allowed; HelperAuthorization.
int PolkitAuthorize(const std::string& pkcheckPath, const HelperPeer& peer);

// The polkit action file of kHelperPolkitAction: administrators only, the
// authentication kept for a short while ("auth_admin_keep").
std::string HelperPolkitPolicy();

// Starts the program whose file is open on exeFd (fexecve) as a child of
// this process, in a session of its own; *pid is its process id, for the
// caller to wait for. 0 or errno (the exec's own error when it failed).
int StartProgramFromFd(int exeFd, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, pid_t* pid);

// Waits for a child of this process; *exitStatus is its exit code, or 128 +
// the signal that ended it. 0 or errno.
int WaitForStartedProgram(pid_t pid, int* exitStatus);

// Binds and listens on a new socket at path (an old socket file there is
// replaced; anything else is refused), mode 0666 so that users can connect.
// 0 or errno.
int ListenHelperSocket(const std::string& path, int* fd);

// Where a daemon with "authorizer=allow-all" (the demo and the tests) may
// listen: only inside the private root folder its configuration gives
// (env=ZADARIZIZO_ROOT=<folder>, not "/", a real folder of root that neither
// group nor others can write). 0, or EPERM with a one-line *error. Any socket
// path passes with the polkit authoriser.
int CheckHelperListenPlace(const HelperDaemonSettings& settings, const std::string& socketPath,
                           std::string* error);

}  // namespace zzplatform
