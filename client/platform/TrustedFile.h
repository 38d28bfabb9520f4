#pragma once
// Settings files that the library reads from shared folders (the temporary and
// the machine-wide support folder) count only when nobody but their owner
// could have written them: a regular file (never a link, FIFO or device), owned
// by this process's user, by root or by `alsoOwner`, without group or other
// write bits. Anything else is treated as absent.

#include <sys/types.h>

#include <string>

namespace zaruz::ruvodi::internal {

// The text up to the first line feed (without it; at most 64 KiB). False when
// the file is absent, untrusted or unreadable.
bool ReadFirstLineOfTrustedFile(const std::string& path, std::string& line,
                                uid_t alsoOwner = static_cast<uid_t>(-1));

}  // namespace zaruz::ruvodi::internal
