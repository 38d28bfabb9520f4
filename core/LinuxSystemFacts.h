#pragma once
// The facts of the machine this runs on:
//   machine name     uname
//   OS version       ZADARIZIZO_OS_VERSION, <root>/System/Library/CoreServices/
//                    SystemVersion.plist, else the kernel release
//                    (platform/SystemVersion.h)
//   translation      ZADARIZIZO_PROC_TRANSLATED, else no such control (native)
//   processor        /proc/cpuinfo and cpufreq (platform/CpuFacts.h); CPUID
//   memory           physical pages times page size
//   volumes          mounted volumes under <root>/Volumes (platform/Volumes.h),
//                    free space from statvfs
//   system drive     ZADARIZIZO_SYSTEM_DRIVE_NAME, else the label of the root
//                    file system (platform/MachineFacts.h)
//   OpenGL           no renderer query: always false
//   displays         /sys/class/drm (platform/DrmDisplays.h)
//   screen scale     GetMainScreenScaleFactor (core/ScreenScaleFactor.h)
//   desktop app      "RUV/Zadarizizo.app" in the utilities folder (kind 37)

#include "core/SystemFactsSource.h"

namespace zevozo {

class LinuxSystemFacts final : public SystemFactsSource {
 public:
  bool machineName(std::string& machine) const override;
  bool osVersionText(std::string& text) const override;
  int translatedControl(int& value) const override;
  bool processor(ProcessorFacts& facts) const override;
  bool cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters& regs) const override;
  bool physicalMemoryBytes(uint64_t& bytes) const override;
  bool volumes(std::vector<VolumeFact>& out) const override;
  bool systemDriveName(std::string& name) const override;
  bool openGLMajorVersion(int& version) const override;
  bool displayReport(std::string& xml) const override;
  float mainScreenScaleFactor() const override;
  bool desktopAppVersion(std::string& version) const override;
};

}  // namespace zevozo
