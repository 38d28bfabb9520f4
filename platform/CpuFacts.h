#pragma once
// The processor as Linux describes it: the brand text and physical cores from
// /proc/cpuinfo, the highest clock from cpufreq, and the CPUID instruction
// itself on x86. A value the machine does not report stays empty (0): virtual
// machines often have no cpufreq and some architectures no brand text.

#include <cstdint>
#include <string>

namespace zzplatform {

struct CpuFacts {
  std::string brand;             // "model name" of the first processor
  int physicalCores = 0;         // distinct (physical id, core id) pairs
  uint64_t maxFrequencyKHz = 0;  // cpuinfo_max_freq of cpu0
};

// Reads brand and physical cores from /proc/cpuinfo text. Processors that give
// no "physical id" and "core id" are not counted.
void ParseCpuInfo(const std::string& text, CpuFacts* out);

// /proc/cpuinfo and /sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq (the
// paths are parameters for tests). 0 when /proc/cpuinfo was read, even if it
// lacked a value; otherwise an errno value.
int ReadCpuFacts(CpuFacts* out, const std::string& cpuInfoPath = "/proc/cpuinfo",
                 const std::string& maxFreqPath =
                     "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Executes CPUID for the leaf and subleaf as they are (the caller checks the
// highest leaf first). False on processors without the instruction.
bool ExecuteCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters* out);

}  // namespace zzplatform
