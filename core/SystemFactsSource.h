#pragma once
// Where the system and hardware facts come from. The fact functions
// (core/OSFacts.h, core/HardwareFacts.h) and the hardware summary
// (core/HardwareUtils.h) read the machine only through this interface, so a
// test can hand them a fake and check the formatting and omission rules.
// LinuxSystemFacts is the real one; DefaultSystemFacts() returns it.
//
// Every method is const, reentrant and must not throw. A method that answers
// false leaves its output alone.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CpuFacts.h"

namespace zevozo {

using CpuidRegisters = zzplatform::CpuidRegisters;

struct VolumeFact {
  std::string name;  // the volume's folder name under /Volumes
  uint64_t freeBytes = 0;
};

// What the machine reports of its processor; empty (0) for what it does not.
struct ProcessorFacts {
  std::string brand;
  int coreCount = 0;
  uint64_t frequencyHz = 0;
};

class SystemFactsSource {
 public:
  virtual ~SystemFactsSource() = default;

  // The machine name of the system identification ("x86_64", "i686", ...).
  virtual bool machineName(std::string& machine) const = 0;
  // The system version in the numbering the compatibility checks use ("14.2.1").
  virtual bool osVersionText(std::string& text) const = 0;
  // The process-translation control: 0 with its value, ENOENT when the system
  // has no such control, another errno value when reading it failed.
  virtual int translatedControl(int& value) const = 0;

  // False when nothing at all could be read.
  virtual bool processor(ProcessorFacts& facts) const = 0;
  // CPUID leaf/subleaf as they are; false without the instruction.
  virtual bool cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters& regs) const = 0;
  virtual bool physicalMemoryBytes(uint64_t& bytes) const = 0;

  // The volumes under /Volumes whose file-system attributes could be read;
  // false when the volumes cannot be listed.
  virtual bool volumes(std::vector<VolumeFact>& out) const = 0;
  // The name of the volume that holds "/".
  virtual bool systemDriveName(std::string& name) const = 0;

  // The highest OpenGL major version any renderer reports; false when the
  // query fails or lists no renderer.
  virtual bool openGLMajorVersion(int& version) const = 0;
  // The display report property list (see platform/DrmDisplays.h); false
  // when there is no report at all.
  virtual bool displayReport(std::string& xml) const = 0;
  virtual float mainScreenScaleFactor() const = 0;

  // The desktop application's bundle short version; false when the
  // application or its version is missing.
  virtual bool desktopAppVersion(std::string& version) const = 0;
};

// The machine's own facts (a LinuxSystemFacts that lives as long as the process).
const SystemFactsSource& DefaultSystemFacts();

}  // namespace zevozo
