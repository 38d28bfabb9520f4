#pragma once
// A SystemFactsSource for tests: every fact is a public field, each with a
// switch that makes its method fail, and an optional method that throws (to
// exercise the guards of the hardware summary). Header only.

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/SystemFactsSource.h"

namespace zevozo::testing {

class FakeSystemFacts : public SystemFactsSource {
 public:
  // The facts. A missing CPUID leaf reads as all zeros.
  std::string machine = "x86_64";
  std::string osVersion = "14.2.1";
  int translatedRc = ENOENT;  // the control's read result
  int translatedValue = 0;
  ProcessorFacts cpu{"Test CPU @ 3.20GHz", 8, 3200000000ull};
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegisters> cpuidLeaves;
  uint64_t memoryBytes = 1ull << 34;
  std::vector<VolumeFact> volumeList{{"System Disk", 250000000000ull}};
  std::string systemDrive = "System Disk";
  int openGL = 4;
  std::string displays;  // property list text
  float scale = 2.0f;
  std::string appVersion = "5.4.0.534";

  // Failure switches.
  bool failMachine = false, failOsVersion = false, failProcessor = false, failCpuid = false,
       failMemory = false, failVolumes = false, failSystemDrive = false, failOpenGL = false,
       failDisplays = false, failAppVersion = false;
  // The method of this name throws ("osVersionText", "displayReport", ...).
  std::string throwIn;

  bool machineName(std::string& out) const override {
    maybeThrow("machineName");
    if (failMachine) return false;
    out = machine;
    return true;
  }
  bool osVersionText(std::string& out) const override {
    maybeThrow("osVersionText");
    if (failOsVersion) return false;
    out = osVersion;
    return true;
  }
  int translatedControl(int& value) const override {
    maybeThrow("translatedControl");
    if (translatedRc == 0) value = translatedValue;
    return translatedRc;
  }
  bool processor(ProcessorFacts& facts) const override {
    maybeThrow("processor");
    if (failProcessor) return false;
    facts = cpu;
    return true;
  }
  bool cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters& regs) const override {
    maybeThrow("cpuid");
    if (failCpuid) return false;
    auto it = cpuidLeaves.find({leaf, subleaf});
    regs = it == cpuidLeaves.end() ? CpuidRegisters{} : it->second;
    return true;
  }
  bool physicalMemoryBytes(uint64_t& bytes) const override {
    maybeThrow("physicalMemoryBytes");
    if (failMemory) return false;
    bytes = memoryBytes;
    return true;
  }
  bool volumes(std::vector<VolumeFact>& out) const override {
    maybeThrow("volumes");
    if (failVolumes) return false;
    out = volumeList;
    return true;
  }
  bool systemDriveName(std::string& name) const override {
    maybeThrow("systemDriveName");
    if (failSystemDrive) return false;
    name = systemDrive;
    return true;
  }
  bool openGLMajorVersion(int& version) const override {
    maybeThrow("openGLMajorVersion");
    if (failOpenGL) return false;
    version = openGL;
    return true;
  }
  bool displayReport(std::string& xml) const override {
    maybeThrow("displayReport");
    if (failDisplays) return false;
    xml = displays;
    return true;
  }
  float mainScreenScaleFactor() const override {
    maybeThrow("mainScreenScaleFactor");
    return scale;
  }
  bool desktopAppVersion(std::string& version) const override {
    maybeThrow("desktopAppVersion");
    if (failAppVersion) return false;
    version = appVersion;
    return true;
  }

  // CPUID leaves of an x86-64 processor: vendor "GenuineIntel", highest basic
  // leaf 7, highest extended 0x80000001; leaf 1 with MMX, SSE, SSE2 and SSE3,
  // leaf 7.0 with AVX2, extended leaf with long mode and ABM.
  void setIntelLikeCpuid() {
    cpuidLeaves[{0, 0}] = {7, 0x756e6547 /*Genu*/, 0x6c65746e /*ntel*/, 0x49656e69 /*ineI*/};
    cpuidLeaves[{0x80000000u, 0}] = {0x80000001u, 0, 0, 0};
    cpuidLeaves[{1, 0}] = {0, 0, 1u << 0, (1u << 23) | (1u << 25) | (1u << 26)};
    cpuidLeaves[{7, 0}] = {0, 1u << 5, 0, 0};
    cpuidLeaves[{0x80000001u, 0}] = {0, 0, 1u << 5, 1u << 29};
  }

 private:
  void maybeThrow(const char* method) const {
    if (throwIn == method) throw std::runtime_error(std::string("thrown in ") + method);
  }
};

}  // namespace zevozo::testing
