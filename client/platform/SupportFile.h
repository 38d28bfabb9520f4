#pragma once
// Settings files in the maker's machine-wide support folder
// (/Library/Application Support/Zaruz/ under the root prefix).

#include <string>

namespace zaruz::ruvodi::internal {

// Clears the line, then reads the first line (without its line feed) of the
// file `name` there. True also for an empty file. False when the folder is
// unknown, the name is no bare file name, or the file is absent or could have
// been written by someone else (TrustedFile.h).
bool ReadFirstLineFromSupportFile(const std::string& name, std::string& line);

}  // namespace zaruz::ruvodi::internal
