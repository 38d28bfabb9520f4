#pragma once
// Small facts about the machine, each read afresh. All functions return 0 or
// an errno value and leave the output alone on failure.

#include <cstdint>
#include <string>

namespace zzplatform {

// The machine name of the system identification (uname): "x86_64", "i686",
// "aarch64", ...
int ReadMachineName(std::string* machine);

// Physical memory in bytes (pages times page size).
int ReadPhysicalMemoryBytes(uint64_t* bytes);

// The process-translation control. Linux runs the installer natively and has
// no such control, so this is ENOENT unless ZADARIZIZO_PROC_TRANSLATED holds an
// integer (tests: "1" stands for a translated process, "0" for a native one).
// A value that is not an integer gives EINVAL.
int ReadProcessTranslatedControl(int* value);

// The name of the system volume (the file system that holds the root prefix):
// ZADARIZIZO_SYSTEM_DRIVE_NAME when set and non-empty, else that file system's
// label as udev lists it in `labelDir` (a link per label to the block device),
// else the source that `mountInfo` names for that file system's device ("vda1"
// for "/dev/vda1", "overlay" as it stands). ENOENT when neither names it.
int ReadSystemDriveName(std::string* name, const std::string& labelDir = "/dev/disk/by-label",
                        const std::string& mountInfo = "/proc/self/mountinfo");

// The source field of the last line of a mountinfo text whose device is
// major:minor, with a leading "/dev/" taken off; "" when no line has it.
std::string MountSourceOfDevice(const std::string& mountInfoText, unsigned major, unsigned minor);

// udev writes a label's unsafe bytes as "\xNN" in its link names; decodes them.
std::string DecodeUdevLabel(const std::string& linkName);

}  // namespace zzplatform
