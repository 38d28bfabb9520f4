#pragma once
// Copies an unpacked disk image's tree into an extraction destination.

#include <string>

namespace zzpackages {

// Up to four attempts 100 ms apart: an existing, empty destination folder is
// removed first (a non-empty one makes the attempt fail, and with
// failIfDestinationExists any existing one fails at once); the source tree is
// then copied to the destination. Links are copied as links, never followed,
// and only when their target stays inside the copied tree; permission bits are
// kept within 0777 (never set-id or sticky). False when the source is no folder
// or every attempt failed.
bool copyFolderWithRetries(const std::string& source, const std::string& destination,
                           bool failIfDestinationExists);

}  // namespace zzpackages
