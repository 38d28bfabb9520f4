#pragma once
// Copying between open files for the library's file helpers and log rotation:
// every byte is accounted for, so a copy that ran short never passes for done.

#include <cstddef>

namespace zaruz::ruvodi::internal {

// Copies what is left of `in` into `out`, 4096 bytes per read until a read
// gives fewer; false on a failed read or write.
bool CopyDescriptor(int in, int out);

}  // namespace zaruz::ruvodi::internal
