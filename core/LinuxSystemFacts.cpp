/*
 * Answers each question of the SystemFactsSource interface by calling the platform layer and
 * converting its result. Most of the platform readers give 0 for success, which becomes true here.
 * The class holds no state, so every call reads afresh through those functions.
 */
#include "core/LinuxSystemFacts.h"

#include <sys/statvfs.h>

#include "core/FileUtils.h"
#include "core/ScreenScaleFactor.h"
#include "platform/DrmDisplays.h"
#include "platform/MachineFacts.h"
#include "platform/SystemVersion.h"
#include "platform/Volumes.h"

namespace zevozo {

// Must return the same object on every call: addProcessor compares addresses with it to choose the
// cached translation state. The local static is constructed once, even when threads race for the
// first call.
const SystemFactsSource& DefaultSystemFacts() {
  static const LinuxSystemFacts facts;
  return facts;
}

bool LinuxSystemFacts::machineName(std::string& machine) const {
  return zzplatform::ReadMachineName(&machine) == 0;
}

bool LinuxSystemFacts::osVersionText(std::string& text) const {
  return zzplatform::ReadSystemVersionText(&text) == 0;
}

int LinuxSystemFacts::translatedControl(int& value) const {
  return zzplatform::ReadProcessTranslatedControl(&value);
}

bool LinuxSystemFacts::processor(ProcessorFacts& facts) const {
  zzplatform::CpuFacts cpu;
  if (zzplatform::ReadCpuFacts(&cpu) != 0) return false;
  facts.brand = cpu.brand;
  facts.coreCount = cpu.physicalCores;
  // The platform reports kilohertz: 3500000 becomes 3500000000 Hz.
  facts.frequencyHz = cpu.maxFrequencyKHz * 1000;
  return true;
}

bool LinuxSystemFacts::cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters& regs) const {
  return zzplatform::ExecuteCpuid(leaf, subleaf, &regs);
}

bool LinuxSystemFacts::physicalMemoryBytes(uint64_t& bytes) const {
  return zzplatform::ReadPhysicalMemoryBytes(&bytes) == 0;
}

bool LinuxSystemFacts::volumes(std::vector<VolumeFact>& out) const {
  std::vector<zzplatform::VolumeInfo> mounted;
  if (zzplatform::ListMountedVolumes(&mounted) != 0) return false;
  // Collected aside so that the caller's vector is replaced only on success. True with an empty
  // vector means that no volume qualified.
  std::vector<VolumeFact> result;
  for (const zzplatform::VolumeInfo& v : mounted) {
    // The volumes layer fills sizes when it can; a volume whose attributes
    // cannot be read is not reported at all.
    struct statvfs st;
    if (v.name.empty() || statvfs(v.mountPoint.c_str(), &st) != 0) continue;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening comes
    // before the multiplication: 2000000 blocks of 4096 bytes are 8192000000, more than 32 bits
    // hold.
    result.push_back({v.name, static_cast<uint64_t>(st.f_bavail) * st.f_frsize});
  }
  out = std::move(result);
  return true;
}

bool LinuxSystemFacts::systemDriveName(std::string& name) const {
  return zzplatform::ReadSystemDriveName(&name) == 0;
}

bool LinuxSystemFacts::openGLMajorVersion(int& /*version*/) const { return false; }

bool LinuxSystemFacts::displayReport(std::string& xml) const {
  return zzplatform::ReadDisplaysPlist(&xml) == 0;
}

float LinuxSystemFacts::mainScreenScaleFactor() const { return GetMainScreenScaleFactor(); }

bool LinuxSystemFacts::desktopAppVersion(std::string& version) const {
  std::string app;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kFamilyUtilities, app) ||
      !FileUtils::appendPathComponent(app, "RUV/Zadarizizo.app") || !FileUtils::pathExists(app))
    return false;
  // The caller's string is assigned only once a non-empty version was read.
  std::string v;
  if (!FileUtils::getBundleShortVersion(app, v) || v.empty()) return false;
  version = v;
  return true;
}

}  // namespace zevozo
