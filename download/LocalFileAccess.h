#pragma once
// The engine's small file utilities. Paths are UTF-8 texts. Failures are
// reported by the result and, where the caller needs it, the errno value of
// the failing system call; log lines go to the engine log.

#include <cstddef>
#include <cstdint>
#include <string>

#include "download/IConsoleUser.h"
#include "download/IQuotaProvider.h"

namespace zevado {

// An empty file now exists at the path: an existing file is emptied, a link
// or another special file (a FIFO, a socket) at the path is replaced (never
// written through, never waited on). New files get 0666 less
// the umask.
bool createLocalFile(const std::string& path, int& errorNumber);

// Sets the length of an existing regular file (longer with zero bytes, or
// shorter). False with the errno value (also in errno) when the file cannot
// be opened or resized; a link (ELOOP) or a special file (EINVAL) at the path
// is refused.
bool truncateFile(const std::string& path, uint64_t length, int* errorNumber = nullptr);

// Nothing exists at the path afterwards (a folder goes with its contents;
// links are removed, never followed). A missing item is success. An empty
// path fails with code -80 (ERROR_BAD_PATH_NAME) and touches nothing.
bool deleteFile(const std::string& path, int& errorCode);

// Something exists at the path (links followed).
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);

// The folder and any missing parents exist afterwards (0777 less the umask).
bool createDirectory(const std::string& path, int& errorCode);

// The item at the path and its contents are gone (links not followed). An
// empty path fails with code -80.
bool removeDirectory(const std::string& path, int& errorCode);

// Moves source to destination's name; fails when the destination exists.
// No retries: the callers decide.
bool renameFile(const std::string& destination, const std::string& source, int& errorCode);

// Writes the bytes atomically (FileUtils::writeStringToFile: a new file beside
// the target, flushed, renamed over it; a link at the path is replaced). False
// for an empty path or any failure (nothing of a failed write is left behind).
bool writeDataToFile(const std::string& path, const void* data, size_t length);

// The home folder (mapped under ZADARIZIZO_ROOT) of the console user, or of
// the process's effective user when nobody is logged in; read from the
// password database, never by switching users. False when the user has no
// entry there.
bool getConsoleUserHomeDirectory(IConsoleUser& consoleUser, std::string& path);

// 1 a user quota applies and available is set; 0 no quota; -1 unreadable.
int util_GetQuotaSize(const std::string& path, uint64_t& available,
                      IQuotaProvider& quota = systemQuotaProvider());

// True when more than needed bytes can still be written at the path: within
// the user's quota (when one applies) and on the volume. An unreadable quota
// counts as no room.
bool hasEnoughSpace(const std::string& path, uint64_t needed,
                    IQuotaProvider& quota = systemQuotaProvider());

// The extended code of a failed file operation on the path: 10020 when no
// room is left (see hasEnoughSpace), else 10030.
int64_t diagnoseFileError(const std::string& path, IQuotaProvider& quota = systemQuotaProvider());

// Digits only: true with the value; false with 0 when any other character
// occurs or the value does not fit in 64 bits. An empty text is 0 (true).
bool parseDecimal(const char* text, size_t length, uint64_t& value);

// The decimal text of the value. Always true.
bool formatUnsigned(uint64_t value, std::string& text);

}  // namespace zevado
