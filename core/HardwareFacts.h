#pragma once
// Hardware facts for the hardware summary (core/HardwareUtils.h): graphics
// cards and displays, processor, instruction-set extensions, volumes, memory.
// Every value is text in the form the product compatibility script reads.
//
// As in core/OSFacts.h, each function that reads the machine has a form over
// the machine's own facts and one over a given SystemFactsSource. Messages go
// to the logger when one is given (empty error id, sub-tag "HardwareUtils"),
// else through ZevozoLog with the component "HardwareUtils".

#include <map>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/SystemFactsSource.h"

namespace zevozo {

// One display, or one graphics card that drives none: "gpuModelName",
// "vRAMInMB", "widthInPixels", "heightInPixels", "isPrimary" (the first two
// only when known).
using GpuEntry = std::map<std::string, std::string>;
using StringMap = std::map<std::string, std::string>;

// openGLVersion := the highest OpenGL major version ("%d"), or "0" when the
// query fails; set first, whatever follows. Then the display report is read
// and parsed (ParseDisplayReport); false when there is none or it lists no card.
bool GetGPUDetails(std::vector<GpuEntry>& gpus, std::string& openGLVersion);
bool GetGPUDetails(const SystemFactsSource& facts, std::vector<GpuEntry>& gpus,
                   std::string& openGLVersion);

// Appends the entries of a display report property list: per card of the
// first element's "_items", one entry per display in "spdisplays_ndrvs" (or
// one for the card when it has none). Video memory "<n> MB" gives n, "<n> GB"
// n followed by "000", "<n> KB" n/1000 as "%f"; text that is not exactly two
// words gives no "vRAMInMB". "<w> x <h>[ @ rate]" gives the width and height.
// False for empty or unparsable text, an empty root array, a first element
// without members or with an empty "_items".
bool ParseDisplayReport(const std::string& xml, std::vector<GpuEntry>& gpus);

// Adds "name", "numberOfCores" ("%d") and "frequencyInGHz" ("%.2lf"), each
// only when the machine reports it. Always true.
bool GetCPUDetails(StringMap& details);
bool GetCPUDetails(const SystemFactsSource& facts, StringMap& details);

// Translation state 2: logs that Arm is not supported and answers true with no
// names and no vendor. Otherwise appends the names of the extensions the CPUID
// leaves report ("HW_SSE2", "HW_x64", ...; fixed order) and sets the vendor
// text. True when leaf 1 or leaf 0x80000001 could be tested.
bool GetHWSIMDDetails(int translationState, std::vector<std::string>& names, std::string& vendor,
                      Logger* logger = nullptr);
bool GetHWSIMDDetails(const SystemFactsSource& facts, int translationState,
                      std::vector<std::string>& names, std::string& vendor,
                      Logger* logger = nullptr);

// The 12 characters of CPUID leaf 0 in the order EBX, EDX, ECX. False without CPUID.
bool GetCPUVendorName(std::string& vendor);
bool GetCPUVendorName(const SystemFactsSource& facts, std::string& vendor);

// Volume name -> free space in decimal gigabytes ("%.2lf", computed in single
// precision). False when no volume is listed.
bool GetFreeSpaceOnHD(StringMap& volumes);
bool GetFreeSpaceOnHD(const SystemFactsSource& facts, StringMap& volumes);

// Physical memory in whole gibibytes (remainder dropped), "%d".
bool GetMachineRAM(std::string& ram);
bool GetMachineRAM(const SystemFactsSource& facts, std::string& ram);

// The name of the volume that holds "/".
bool GetSystemDrive(std::string& name);
bool GetSystemDrive(const SystemFactsSource& facts, std::string& name);

}  // namespace zevozo
