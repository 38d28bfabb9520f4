#pragma once
// The client library's platform services: everything the library asks of the
// operating system goes through here. Stateless static operations (the only
// kept value is the embedded-browser version). None of them logs, apart from
// the two folder and process failures named below.
//
// Paths are UTF-8 byte strings. The well-known folders keep their macOS
// names and layout under the root prefix (platform/RootPrefix.h): the home
// folder is the console user's (or this process user's) from the password
// database, never $HOME.
//
// Results: the bool operations return true on success; the int ones 0 for
// success and 1 for failure unless stated. Outputs are written on success only,
// unless stated.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zaruz::ruvodi::internal {

// How a waited program ended (CreateNewProcess).
struct ProcessOutcome {
  bool started = false;
  bool exited = false;        // it exited by itself (exitCode valid)
  int exitCode = -1;
  int signal = 0;             // the signal that ended it, 0 when it exited
  bool timedOut = false;      // killed after the time-out
  bool leadingNumber = false; // its standard output began with a decimal number
};

class OSUtils {
 public:
  // ---- Path texts (no file system access) -------------------------------
  // The rules of the platform's path methods: repeated slashes collapse, a
  // trailing slash is dropped (never the root's), "/" stays "/".
  //   AppendPathComponent("/tmp/", "a") -> "/tmp/a"; ("", "a") -> "a"
  //   RemoveLastPathComponent("/tmp/a/") -> "/tmp"; "/tmp" -> "/"; "a" -> ""
  //   RemovePathExtension("/a/b.tar.gz") -> "/a/b.tar"; ".profile" stays
  //   AppendPathExtension("/tmp/", "x") -> "/tmp.x"; false for "" or "/", an
  //     empty extension or one holding "/"
  static bool AppendPathComponent(std::string& path, const std::string& component);
  static bool RemoveLastPathComponent(std::string& path);
  static bool RemovePathExtension(std::string& path);
  static bool AppendPathExtension(std::string& path, const std::string& extension);
  static bool ReplacePathExtension(std::string& path, const std::string& extension);
  // The text after the last "." anywhere in the path (a "." in a folder name
  // counts when the file name has none); "" when the path ends with ".".
  // False when the path is empty or has no ".".
  static bool GetFileExtension(const std::string& path, std::string& extension);
  // The last path component ("/a/b/" -> "b", "/" -> "/"); the output is
  // cleared first; false when there is none.
  static bool GetFileName(const std::string& path, std::string& name);
  // A name with no folder part. "", "." and ".." are no file names.
  static bool IsBareFileName(const std::string& name);

  // ---- Files and folders --------------------------------------------------
  static bool FileExists(const std::string& path);       // exists and is no folder
  static bool DirectoryExists(const std::string& path);
  // Makes the folder and its missing parents (mode 0777 less the umask); true
  // only when this call made it.
  static bool CreateDirectory(const std::string& path);
  static bool GetFileSize(const std::string& path, uint64_t& size);
  static bool GetFileModificationTime(const std::string& path, int64_t& seconds);
  // Appends the names of the folder's regular files (no folders, no links).
  // Always true; a folder that cannot be opened adds nothing.
  static bool ListFilesInDirectory(const std::string& folder, std::vector<std::string>& names);
  // Appends the whole file to the text. False (text untouched) when it cannot
  // be opened or read, or it is no regular file or larger than 64 MiB; a root
  // process reads a file in the console user's home only as the user's own,
  // through no link (core/FileUtils.h readFileBytes).
  static bool ReadFile(const std::string& path, std::string& text);
  // Creates (0600, no link followed) or empties the file and writes the text;
  // false when it cannot be opened or not every byte was written.
  static bool WriteFile(const std::string& path, const std::string& text);
  // Copies 4096 bytes at a time into a destination created 0600 or emptied
  // (a link at the destination is not followed). False when either cannot be opened, a
  // read fails or a write is short: a partial copy is never reported as done.
  static bool CopyFile(const std::string& source, const std::string& destination);
  static bool RemoveFile(const std::string& path);
  // The first line (without its line feed) of <name> in the user's private
  // temporary folder (GetTempFolder); the shared "/tmp" is never read. An
  // empty file gives true and an empty line. The file must be a regular file
  // (no link) of the user or root, writable by no one else.
  static bool ReadFirstLineFromTmpFile(const std::string& name, std::string& line);

  // ---- Environment and time -----------------------------------------------
  static bool GetEnvVariable(const std::string& name, std::string& value);
  static void InitializePlatform();
  // Seconds and microseconds of the library clock (LibraryClock); 0.
  static int GetTimeOfDay(int64_t& seconds, int64_t& microseconds);
  // Local time of the library clock as "2026-12-13 11-05-48-123"; true.
  static bool GetTimeStampForFileName(std::string& text);

  // ---- Threads ------------------------------------------------------------
  // Names the calling thread "com.zaruz.ruvodi-<name>-0x<handle>" ("...ruvodi-
  // 0x<handle>" for an empty name) and returns its previous name. The kernel
  // keeps the first 15 bytes; the thread keeps the full name for
  // GetThreadName and for restoring it.
  static std::string SetThreadName(const std::string& name);
  // Sets exactly this name (a name SetThreadName returned).
  static void ApplyThreadName(const std::string& name);
  // The calling thread's name: the full one it was given here, else the kernel's.
  static std::string GetThreadName();

  // ---- Device facts -------------------------------------------------------
  // SHA-256 (hex) of the machine's serial number: the first line of
  // <root>/etc/machine-id, else of <root>/var/lib/dbus/machine-id, else the
  // built-in hardware fallback. Always 0.
  static int GetHardwareDeviceHash(std::string& hash);
  // SHA-256 (hex) of the console user's name followed by the hardware hash;
  // the built-in user fallback when nobody is at the console (shared by every
  // such machine's users: a known limit). 0, or 1 when the digest failed.
  static int GetUserDeviceHash(std::string& hash);
  // Protection of stored items: AES-256-GCM, key = SHA-256 of the key text;
  // output = version byte 1 | 12-byte random nonce | ciphertext | 16-byte tag.
  // An empty key text fails; decrypting with another key text fails (1).
  static int EncryptData(const std::string& plain, const std::string& keyText, std::string& cipher);
  static int DecryptData(const std::string& cipher, const std::string& keyText, std::string& plain);
  static int GetOSName(std::string& name);  // "MAC", always 0
  // The system version (platform/SystemVersion.h) as three numbers "a.b.c"
  // (missing ones 0: "14.2" -> "14.2.0", "6.1.0-18-amd64" -> "6.1.0"); 1 when
  // it has no leading number.
  static int GetOSVersion(std::string& version);
  // "WK-" and the WebKit version (EmbeddedBrowserVersion.h), computed once per
  // process; always 0.
  static int GetEmbeddedBrowserVersion(std::string& version);
  // A new random UUID, lower case 8-4-4-4-12; always 0.
  static int GenerateUUID(std::string& uuid);
  // The host name; "unknown-machine" and 255 when there is none.
  static int GetMachineName(std::string& name);
  static int IsVdiModeEnabled(bool& enabled);  // false, always 0
  // "SyncAuth" of ~/Library/Preferences/com.zaruz.RuvodiPrefs.plist in the
  // process user's home; the flag is first set false; 1 when the file cannot
  // be read or holds no boolean "SyncAuth".
  static int GetSyncAuthPreference(bool& enabled);

  // ---- Folders ------------------------------------------------------------
  // ~/Library/Caches/TemporaryItems/ (ending in "/"), the user's private
  // temporary folder: made 0700 when missing and checked on every call (a
  // folder, no link, the home user's, no group or other bits); 1 when the
  // check fails or it cannot be made.
  static int GetTempFolder(std::string& folder);
  // The console user's home when someone is at the console, else this process
  // user's; false when neither has a password entry.
  static bool GetConsoleUserHomeFolder(std::string& folder);
  // Gives the path to the console user (group unchanged, no link followed).
  static int ChownToConsoleUser(const std::string& path);
  static int GetUserLogsFolder(std::string& folder);        // ~/Library/Logs
  static int GetRuvodiLogsFolder(std::string& folder);      // ~/Library/Logs/Ruvodi, the console user's
  static int GetRuvodiDataFolder(std::string& folder);      // ~/Library/Ruvodi
  static int GetUserApplicationSupportFolder(std::string& folder);  // not created
  static int GetLocalSupportFolder(std::string& folder);    // /Library/Application Support/Zaruz/
  static int CheckFileExists(const std::string& path);      // 0: a file that is no folder
  static int CheckDirectoryExists(const std::string& path); // 0: a folder
  // Makes the folder and its missing parents; only the folders it makes get
  // `mode` (exactly, whatever the umask); an existing folder keeps its mode.
  // 0 when the folder exists at the end.
  static int CreateDirectoryWithParents(const std::string& path, mode_t mode = 0775);
  // ~/Library/Group Containers/<application group>/licflags (0700 when made).
  static int GetSandboxedFolderPath(std::string& folder);
  static int GetSandboxedFlagFilePath(std::string& path);   // .../licflags/.varnosessionnoticeV2

  // ---- Processes ----------------------------------------------------------
  // Starts the program with the arguments (never a shell, no PATH search).
  // Not waiting: detached, in the folder that holds it, standard streams on
  // the null device; 0 once it runs. Waiting: its standard output and error
  // are collected; *status is the decimal number its output begins with
  // (white space skipped; 0 when none), or with "@KeyChainSeparator@" in the
  // output the number before it, and *data the text after it unless that is
  // empty or begins with a line feed. A program still running after
  // `timeoutMs` is killed. Returns 0 when it exited by itself; 1 when the
  // path is empty or names nothing, it could not be started, or it died by a
  // signal or the time-out (a crash never reads as status 0; *status and *data
  // stay untouched then). `outcome` (optional) tells how it ended.
  static int CreateNewProcess(const std::string& program, const std::vector<std::string>& arguments,
                              int& status, std::string& data, bool wait, int timeoutMs = 60000,
                              ProcessOutcome* outcome = nullptr);
};

}  // namespace zaruz::ruvodi::internal
