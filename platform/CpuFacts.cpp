/*
 * Collects processor facts from two text files and, on x86, from the CPUID instruction.
 * ReadCpuFacts loads the cpuinfo text, lets ParseCpuInfo fill brand and core count, then adds the
 * clock if its file holds a plain number. It builds the result in a local and copies it out only
 * on success, so a failed read leaves the caller's struct untouched.
 */
#include "platform/CpuFacts.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace zzplatform {

namespace {

std::string trimSpace(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool readWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

}  // namespace

void ParseCpuInfo(const std::string& text, CpuFacts* out) {
  if (!out) return;
  // A set, so hardware threads sharing a core count once: the pairs (0,0), (0,0), (0,1) give 2
  // cores.
  std::set<std::pair<std::string, std::string>> cores;
  std::string physicalId, coreId;
  bool haveBrand = false;
  // Records the finished processor and clears both ids, so that a value cannot leak into the next
  // one. Calling it twice in a row is harmless, as the ids are then empty.
  auto endProcessor = [&]() {
    if (!physicalId.empty() && !coreId.empty()) cores.insert({physicalId, coreId});
    physicalId.clear();
    coreId.clear();
  };
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (trimSpace(line).empty()) endProcessor();
      continue;
    }
    std::string key = trimSpace(line.substr(0, colon));
    std::string value = trimSpace(line.substr(colon + 1));
    if (key == "processor") {
      endProcessor();
    } else if (key == "model name" && !haveBrand) {
      out->brand = value;
      haveBrand = true;
    } else if (key == "physical id") {
      physicalId = value;
    } else if (key == "core id") {
      coreId = value;
    }
  }
  // The text may end without a blank line, so the last processor is recorded here.
  endProcessor();
  out->physicalCores = static_cast<int>(cores.size());
}

int ReadCpuFacts(CpuFacts* out, const std::string& cpuInfoPath, const std::string& maxFreqPath) {
  if (!out) return EINVAL;
  std::string text;
  if (!readWhole(cpuInfoPath, &text)) return errno ? errno : EIO;
  CpuFacts facts;
  ParseCpuInfo(text, &facts);
  std::string freq;
  if (readWhole(maxFreqPath, &freq)) {
    freq = trimSpace(freq);
    char* end = nullptr;
    errno = 0;
    unsigned long long khz = strtoull(freq.c_str(), &end, 10);
    // The empty check matters because strtoull reports no error for text without digits; on any
    // failure the clock stays 0.
    if (!freq.empty() && errno == 0 && *end == '\0') facts.maxFrequencyKHz = khz;
  }
  *out = facts;
  return 0;
}

bool ExecuteCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (!out) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  out->eax = a;
  out->ebx = b;
  out->ecx = c;
  out->edx = d;
  return true;
#else
  (void)leaf;
  (void)subleaf;
  (void)out;
  return false;
#endif
}

}  // namespace zzplatform
