#pragma once
// The names inside a folder, without "." and "..", sorted byte-wise so that
// work done over them is repeatable. Both return 0 or an errno value; on a
// failure part way through, `names` keeps what was read until then.

#include <string>
#include <vector>

namespace zzplatform {

// Of an open folder, from its start. Reads through a duplicate of the
// descriptor: the caller keeps its own open (the duplicate shares its position).
int ListFolderNames(int dirFd, std::vector<std::string>* names);

// Of the folder at a path (a link to a folder is followed).
int ListFolderNames(const std::string& folder, std::vector<std::string>* names);

}  // namespace zzplatform
