/*
 * Turns raw machine readings into the short texts of a hardware summary. Each query over a
 * SystemFactsSource does the work, and its overload without one passes DefaultSystemFacts(), so
 * the same logic runs on supplied facts. Graphics data takes one more step: the source yields a
 * property list as text, and ParseDisplayReport turns that into entries without touching the
 * machine. Lists and maps passed in are added to and not emptied first, so a reused container
 * keeps its earlier entries. Nothing is kept between calls.
 */
#include "core/HardwareFacts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/OSFacts.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/PlistReader.h"

namespace zevozo {

namespace {

const char* const kHardwareFactsComponent = "HardwareUtils";

enum Reg { EAX, EBX, ECX, EDX };

// One bit of one CPUID register. The leaf and subleaf pair must be among those GetHWSIMDDetails
// reads into its leaves array; a row naming another pair would never match and its name would
// never be listed.
struct SimdFeature {
  const char* name;
  uint32_t leaf;
  uint32_t subleaf;
  Reg reg;
  int bit;
};

// Order matters: the names are listed in this order.
const SimdFeature kSimdFeatures[] = {
    {"HW_MMX", 1, 0, EDX, 23},
    {"HW_SSE", 1, 0, EDX, 25},
    {"HW_SSE2", 1, 0, EDX, 26},
    {"HW_SSE3", 1, 0, ECX, 0},
    {"HW_SSSE3", 1, 0, ECX, 9},
    {"HW_SSE41", 1, 0, ECX, 19},
    {"HW_SSE42", 1, 0, ECX, 20},
    {"HW_AES", 1, 0, ECX, 25},
    {"HW_AVX", 1, 0, ECX, 28},
    {"HW_FMA3", 1, 0, ECX, 12},
    {"HW_RDRAND", 1, 0, ECX, 30},
    {"HW_AVX2", 7, 0, EBX, 5},
    {"HW_BMI1", 7, 0, EBX, 3},
    {"HW_BMI2", 7, 0, EBX, 8},
    {"HW_ADX", 7, 0, EBX, 19},
    {"HW_MPX", 7, 0, EBX, 14},
    {"HW_SHA", 7, 0, EBX, 29},
    {"HW_RDSEED", 7, 0, EBX, 18},
    {"HW_PREFETCHWT1", 7, 0, ECX, 0},
    {"HW_RDPID", 7, 0, ECX, 22},
    {"HW_AVX512_F", 7, 0, EBX, 16},
    {"HW_AVX512_CD", 7, 0, EBX, 28},
    {"HW_AVX512_PF", 7, 0, EBX, 26},
    {"HW_AVX512_ER", 7, 0, EBX, 27},
    {"HW_AVX512_VL", 7, 0, EBX, 31},
    {"HW_AVX512_BW", 7, 0, EBX, 30},
    {"HW_AVX512_DQ", 7, 0, EBX, 17},
    {"HW_AVX512_IFMA", 7, 0, EBX, 21},
    {"HW_AVX512_VBMI", 7, 0, ECX, 1},
    {"HW_AVX512_VPOPCNTDQ", 7, 0, ECX, 14},
    {"HW_AVX512_4FMAPS", 7, 0, EDX, 2},
    {"HW_AVX512_4VNNIW", 7, 0, EDX, 3},
    {"HW_AVX512_VNNI", 7, 0, ECX, 11},
    {"HW_AVX512_VBMI2", 7, 0, ECX, 6},
    {"HW_GFNI", 7, 0, ECX, 8},
    {"HW_VAES", 7, 0, ECX, 9},
    {"HW_AVX512_VPCLMUL", 7, 0, ECX, 10},
    {"HW_AVX512_BITALG", 7, 0, ECX, 12},
    {"HW_AVX512_BF16", 7, 1, EAX, 5},
    {"HW_x64", 0x80000001, 0, EDX, 29},
    {"HW_ABM", 0x80000001, 0, ECX, 5},
    {"HW_SSE4a", 0x80000001, 0, ECX, 6},
    {"HW_FMA4", 0x80000001, 0, ECX, 16},
    {"HW_XOP", 0x80000001, 0, ECX, 11},
};

uint32_t regValue(const CpuidRegisters& r, Reg reg) {
  switch (reg) {
    case EAX: return r.eax;
    case EBX: return r.ebx;
    case ECX: return r.ecx;
    case EDX: return r.edx;
  }
  // Reached only for a value outside the enum; 0 makes the caller's bit test fail.
  return 0;
}

std::string formatText(const char* format, ...) ZZ_PRINTF(1, 2);

std::string formatText(const char* format, ...) {
  // vsnprintf cuts longer results to 127 characters and still terminates them, so the buffer
  // cannot overflow.
  char buf[128];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// "<number> <unit>" -> megabytes text; "" when the text is not two words.
std::string vramInMB(const std::string& text) {
  std::vector<std::string> parts;
  StringUtils::split(parts, text, " ");
  if (parts.size() != 2) return "";
  const std::string& number = parts[0];
  const std::string& unit = parts[1];
  // The zeros are appended as text, with no arithmetic: "8 GB" gives "8000". A unit that is
  // neither GB nor KB falls through to the last return, so "1536 MB" gives "1536".
  if (unit == "GB") return number + "000";
  // "512 KB" gives "0.512000". A number strtod cannot read counts as 0.
  if (unit == "KB") return formatText("%f", strtod(number.c_str(), nullptr) / 1000);
  return number;
}

}  // namespace

// ---- Graphics --------------------------------------------------------------

bool ParseDisplayReport(const std::string& xml, std::vector<GpuEntry>& gpus) {
  using zzplatform::PlistValue;
  if (xml.empty()) return false;
  PlistValue root;
  // The root must be a non-empty array whose first element holds the cards. Every false return
  // comes before the loop, so a rejected report leaves gpus unchanged.
  if (!zzplatform::ParsePlist(xml, &root) || root.kind != PlistValue::kArray ||
      root.array.empty())
    return false;
  const PlistValue& report = root.array.front();
  if (report.kind != PlistValue::kDict || report.dict.empty()) return false;
  const PlistValue* items = report.find("_items");
  if (!items || items->kind != PlistValue::kArray || items->array.empty()) return false;

  for (const PlistValue& gpu : items->array) {
    // An unusable item is skipped without failing the report; if all are skipped the result is
    // still true, with nothing added.
    if (gpu.kind != PlistValue::kDict || gpu.dict.empty()) continue;
    GpuEntry card;
    std::string model = gpu.getString("sppci_model");
    if (!model.empty()) card["gpuModelName"] = model;
    std::string vram = gpu.getString("spdisplays_vram");
    // The second key is consulted only when the first gives no text.
    if (vram.empty()) vram = gpu.getString("_spdisplays_vram");
    if (!vram.empty()) {
      std::string mb = vramInMB(vram);
      if (!mb.empty()) card["vRAMInMB"] = mb;
    }
    // These defaults are set before the card is copied for its displays, so every entry carries
    // the three keys even when a display lacks usable data.
    card["widthInPixels"] = "0";
    card["heightInPixels"] = "0";
    card["isPrimary"] = "false";

    const PlistValue* displays = gpu.find("spdisplays_ndrvs");
    if (!displays || displays->kind != PlistValue::kArray || displays->array.empty()) {
      gpus.push_back(card);
      continue;
    }
    for (const PlistValue& display : displays->array) {
      // Each display starts from a fresh copy of the card, so one display's size or primary mark
      // cannot leak into the next. A display that is not a dictionary still yields an entry, with
      // the defaults.
      GpuEntry entry = card;
      if (display.kind == PlistValue::kDict) {
        if (display.getString("spdisplays_main") == "spdisplays_yes") entry["isPrimary"] = "true";
        std::string resolution = display.getString("_spdisplays_resolution");
        std::vector<std::string> sides;
        if (!resolution.empty()) StringUtils::split(sides, resolution, " x ");
        if (sides.size() == 2) {
          std::string width = sides[0];
          std::string height = sides[1];
          // The refresh rate stays attached to the second half after the split: "1920 x 1080 @
          // 60Hz" leaves "1080 @ 60Hz", cut here to "1080".
          size_t at = height.find(" @ ");
          if (at != std::string::npos) height.resize(at);
          // Both sides are stored or neither, so an entry never mixes a real width with the
          // default height.
          if (!width.empty() && !height.empty()) {
            entry["widthInPixels"] = width;
            entry["heightInPixels"] = height;
          }
        }
      }
      gpus.push_back(std::move(entry));
    }
  }
  return true;
}

bool GetGPUDetails(const SystemFactsSource& facts, std::vector<GpuEntry>& gpus,
                   std::string& openGLVersion) {
  int major = 0;
  openGLVersion = facts.openGLMajorVersion(major) ? std::to_string(major) : "0";
  std::string xml;
  if (!facts.displayReport(xml)) return false;
  return ParseDisplayReport(xml, gpus);
}

bool GetGPUDetails(std::vector<GpuEntry>& gpus, std::string& openGLVersion) {
  return GetGPUDetails(DefaultSystemFacts(), gpus, openGLVersion);
}

// ---- Processor -------------------------------------------------------------

bool GetCPUDetails(const SystemFactsSource& facts, StringMap& details) {
  ProcessorFacts cpu;
  // Absent keys are the only sign of a failed reading, since the result is true either way.
  if (!facts.processor(cpu)) return true;
  if (!cpu.brand.empty()) details["name"] = cpu.brand;
  if (cpu.coreCount > 0) details["numberOfCores"] = formatText("%d", cpu.coreCount);
  // 2400000000 Hz gives "2.40". A frequency of 0 adds no key.
  if (cpu.frequencyHz > 0)
    details["frequencyInGHz"] = formatText("%.2lf", static_cast<double>(cpu.frequencyHz) / 1e9);
  return true;
}

bool GetCPUDetails(StringMap& details) { return GetCPUDetails(DefaultSystemFacts(), details); }

bool GetCPUVendorName(const SystemFactsSource& facts, std::string& vendor) {
  CpuidRegisters r;
  if (!facts.cpuid(0, 0, r)) return false;
  char text[12];
  const uint32_t order[] = {r.ebx, r.edx, r.ecx};
  // Each register holds four characters, lowest byte first: EBX 0x756E6547 gives 47 65 6E 75,
  // which is "Genu".
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) text[i * 4 + b] = static_cast<char>((order[i] >> (8 * b)) & 0xFF);
  // The length is passed because text has no terminating zero.
  vendor.assign(text, sizeof text);
  return true;
}

bool GetCPUVendorName(std::string& vendor) {
  return GetCPUVendorName(DefaultSystemFacts(), vendor);
}

bool GetHWSIMDDetails(const SystemFactsSource& facts, int translationState,
                      std::vector<std::string>& names, std::string& vendor, Logger* logger) {
  if (translationState == kProcessTranslated) {
    ZevozoLogTo(logger, kLogInfo, kHardwareFactsComponent,
                " Fetching SIMD instructions for Arm Architecture is not supported");
    return true;
  }
  ZevozoLogTo(logger, kLogInfo, kHardwareFactsComponent,
              "Detecting CPU SIMD instructions for Non Arm Architecture");
  CpuidRegisters basic, extended;
  if (!facts.cpuid(0, 0, basic)) return false;
  // EAX of leaf 0 is the highest basic leaf, and EAX of leaf 0x80000000 the highest extended one.
  // When the extended query fails, 0 keeps the extended leaf untested.
  uint32_t maxBasic = basic.eax;
  uint32_t maxExtended = facts.cpuid(0x80000000u, 0, extended) ? extended.eax : 0;
  GetCPUVendorName(facts, vendor);

  // A leaf above the reported maximum must not be read, as a processor may answer it with
  // unrelated data that would pass for feature bits.
  bool tested1 = maxBasic >= 1;
  bool tested7 = maxBasic >= 7;
  bool testedExt = maxExtended >= 0x80000001u;
  struct Leaf {
    uint32_t leaf, subleaf;
    bool tested;
    CpuidRegisters regs;
  } leaves[] = {{1, 0, tested1, {}}, {7, 0, tested7, {}}, {7, 1, tested7, {}},
                {0x80000001u, 0, testedExt, {}}};
  // A failed read clears the flag through the reference, which both hides that leaf's features
  // below and counts in the final result.
  for (Leaf& l : leaves)
    if (l.tested && !facts.cpuid(l.leaf, l.subleaf, l.regs)) l.tested = false;

  // The table drives the outer loop so that names come out in table order, not grouped by leaf.
  // For HW_AVX2, leaf 7 is matched and EBX is tested against 1 << 5, which is 0x20.
  for (const SimdFeature& f : kSimdFeatures) {
    for (const Leaf& l : leaves) {
      if (l.leaf != f.leaf || l.subleaf != f.subleaf || !l.tested) continue;
      if (regValue(l.regs, f.reg) & (1u << f.bit)) names.push_back(f.name);
    }
  }
  // Indexes refer to positions in the array above: 0 is leaf 1 and 3 is leaf 0x80000001, so
  // reordering it changes the result. Leaf 7 alone does not count as success.
  return leaves[0].tested || leaves[3].tested;
}

bool GetHWSIMDDetails(int translationState, std::vector<std::string>& names, std::string& vendor,
                      Logger* logger) {
  return GetHWSIMDDetails(DefaultSystemFacts(), translationState, names, vendor, logger);
}

// ---- Volumes and memory ----------------------------------------------------

bool GetFreeSpaceOnHD(const SystemFactsSource& facts, StringMap& volumes) {
  std::vector<VolumeFact> listed;
  if (!facts.volumes(listed) || listed.empty()) return false;
  for (const VolumeFact& v : listed) {
    // Divides by a decimal billion, so 250500000000 bytes give "250.50". Volumes are keyed by
    // name: of two with the same name, the later one's figure remains.
    float gb = static_cast<float>(v.freeBytes) / 1000000000.0f;
    volumes[v.name] = formatText("%.2lf", static_cast<double>(gb));
  }
  return true;
}

bool GetFreeSpaceOnHD(StringMap& volumes) {
  return GetFreeSpaceOnHD(DefaultSystemFacts(), volumes);
}

bool GetMachineRAM(const SystemFactsSource& facts, std::string& ram) {
  uint64_t bytes = 0;
  if (!facts.physicalMemoryBytes(bytes)) return false;
  // Shifting by 30 divides by 1073741824 and drops the remainder: 17179869184 bytes give "16", one
  // byte less gives "15".
  ram = formatText("%d", static_cast<int>(bytes >> 30));
  return true;
}

bool GetMachineRAM(std::string& ram) { return GetMachineRAM(DefaultSystemFacts(), ram); }

bool GetSystemDrive(const SystemFactsSource& facts, std::string& name) {
  return facts.systemDriveName(name);
}

bool GetSystemDrive(std::string& name) { return GetSystemDrive(DefaultSystemFacts(), name); }

}  // namespace zevozo
