#pragma once
// Facts about the operating system: bitness, version and its text forms,
// version comparison, and whether the process runs translated.
//
// The version is in the numbering the product compatibility checks compare
// (see core/LinuxSystemFacts.h for where it comes from on Linux); the texts
// keep the names those checks expect ("Mac OS 14.2.1").
//
// Each function that reads the machine has two forms: one over the machine's
// own facts (DefaultSystemFacts) and one over a given SystemFactsSource, for
// tests. Outputs are written only on success unless stated.

#include <string>

#include "core/OSVersion.h"
#include "core/SystemFactsSource.h"

namespace zevozo {

// Process translation states.
enum ProcessTranslationState { kProcessNative = 1, kProcessTranslated = 2 };

// 32 when the machine name is a 32-bit x86 one ("i386" .. "i686"), else 64.
// False only when the machine name cannot be read.
bool GetCurrentOSBitness(int& bitness);
bool GetCurrentOSBitness(const SystemFactsSource& facts, int& bitness);
// The same function under the name the analytics layer uses.
bool GetOSBitness(int& bitness);

// The running system's version. False when there is no version text or it
// does not start with a number.
bool GetCurrentOSVersion(OSVersion& version);
bool GetCurrentOSVersion(const SystemFactsSource& facts, OSVersion& version);

// Reads up to three dotted numbers from the front of a version text; a part's
// own digits end at its first non-digit ("6.1.0-18-amd64" -> 6, 1, 0) and
// missing parts are 0 ("11" -> 11, 0, 0). False when the text does not start
// with a digit.
bool ParseOSVersionText(const std::string& text, OSVersion& version);

// "Mac OS " + "major.minor.patch"; true.
bool GetCurrentOSName(const OSVersion& version, std::string& name);
// "major.minor.patch"; true.
bool GetOSVersionStringFromOSVersion(const OSVersion& version, std::string& text);
// -1, 0 or 1: major, then minor, then patch; the first unequal part decides.
int CompareOSVersions(const OSVersion& a, const OSVersion& b);

// The current version as GetOSVersionStringFromOSVersion gives it; with
// appendBitness, ":" and the bitness follow ("14.2.1:64"). False when the
// version cannot be read; false with the version alone in `text` when the
// bitness was asked for and cannot be read.
bool GetCurrentOSVersionString(std::string& text, bool appendBitness);
bool GetCurrentOSVersionString(const SystemFactsSource& facts, std::string& text,
                               bool appendBitness);

// 1 (native) or 2 (translated) from the translation control: a value of 1
// means translated; 0, any other value, a missing control or a failed read
// mean native. Always true.
bool GetProcessTranslationState(int& state);
bool GetProcessTranslationState(const SystemFactsSource& facts, int& state);
// GetProcessTranslationState of the machine, computed once per process (safe
// against concurrent first use).
int GetCachedProcessTranslationState();
// Asked only once the process was found translated, which means Arm hardware:
// always true.
bool IsArmHardware();

}  // namespace zevozo
