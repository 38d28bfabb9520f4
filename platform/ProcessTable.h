#pragma once
// The running processes, read from /proc. Linux keeps at most 15 characters of
// a command name.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zzplatform {

struct ProcessRecord {
  pid_t pid = 0;
  std::string command;  // /proc/<pid>/comm without its line end
  uid_t effectiveUid = 0;
};

// Every process, in process-id order. A process that ends while the table is
// read is left out. False when /proc cannot be listed.
bool ReadProcessTable(std::vector<ProcessRecord>* table);

// The executable of a process (/proc/<pid>/exe). A " (deleted)" mark is
// dropped, so that a program whose file was replaced keeps its path. False
// (and "") when it cannot be read: the process ended, is a kernel thread or
// belongs to another user.
bool ReadProcessExecutable(pid_t pid, std::string* path);

}  // namespace zzplatform
