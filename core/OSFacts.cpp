/*
 * Derives bitness, version and translation state from the raw values of a SystemFactsSource and
 * formats or compares versions. Version text flows from the source through ParseOSVersionText into
 * an OSVersion, which the formatting and comparing functions then use. The overloads without a
 * source pass DefaultSystemFacts to the ones that do the work.
 */
#include "core/OSFacts.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace zevozo {

bool GetCurrentOSBitness(const SystemFactsSource& facts, int& bitness) {
  std::string machine;
  if (!facts.machineName(machine)) return false;
  // The size check comes first and guards the indexing. "i686" passes: four characters, '6' within
  // '3' to '6', then "86"; "x86_64" fails on its length and gives 64.
  bool x86_32 = machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' &&
                machine[1] <= '6' && machine.compare(2, 2, "86") == 0;
  bitness = x86_32 ? 32 : 64;
  return true;
}

bool GetCurrentOSBitness(int& bitness) { return GetCurrentOSBitness(DefaultSystemFacts(), bitness); }

bool GetOSBitness(int& bitness) { return GetCurrentOSBitness(bitness); }

bool ParseOSVersionText(const std::string& text, OSVersion& version) {
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  int64_t parts[3] = {0, 0, 0};
  size_t pos = 0;
  // Each round reads one number and steps over the dot after it. "14.2.1" fills all three parts;
  // "11." stops in the second round for lack of digits and gives 11, 0, 0; a fourth number is
  // never read.
  for (int i = 0; i < 3 && pos < text.size(); ++i) {
    int64_t value = 0;
    bool digits = false;
    // Digits past the growth limit are still skipped, so the next part starts at the right place.
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
      // Absurdly long numbers stop growing instead of overflowing.
      if (value < INT64_MAX / 10) value = value * 10 + (text[pos] - '0');
      ++pos;
      digits = true;
    }
    if (!digits) break;
    parts[i] = value;
    if (pos >= text.size() || text[pos] != '.') break;
    ++pos;
  }
  // The output is written only here, so a rejected text leaves the caller's version unchanged.
  version.major = parts[0];
  version.minor = parts[1];
  version.patch = parts[2];
  return true;
}

bool GetCurrentOSVersion(const SystemFactsSource& facts, OSVersion& version) {
  std::string text;
  if (!facts.osVersionText(text)) return false;
  return ParseOSVersionText(text, version);
}

bool GetCurrentOSVersion(OSVersion& version) {
  return GetCurrentOSVersion(DefaultSystemFacts(), version);
}

bool GetCurrentOSName(const OSVersion& version, std::string& name) {
  // Three 64-bit numbers of at most 20 characters, two dots and the terminator need 63 bytes, so
  // the text is never cut.
  char buf[96];
  snprintf(buf, sizeof buf, "%" PRId64 ".%" PRId64 ".%" PRId64, version.major, version.minor,
           version.patch);
  name = std::string("Mac OS") + " " + buf;
  return true;
}

bool GetOSVersionStringFromOSVersion(const OSVersion& version, std::string& text) {
  char buf[96];
  snprintf(buf, sizeof buf, "%" PRId64 ".%" PRId64 ".%" PRId64, version.major, version.minor,
           version.patch);
  text = buf;
  return true;
}

// Parts are compared as numbers: 14.10.0 ranks above 14.9.3 because 10 > 9, where a text
// comparison would say the opposite.
int CompareOSVersions(const OSVersion& a, const OSVersion& b) {
  const int64_t av[] = {a.major, a.minor, a.patch};
  const int64_t bv[] = {b.major, b.minor, b.patch};
  for (int i = 0; i < 3; ++i) {
    if (av[i] < bv[i]) return -1;
    if (av[i] > bv[i]) return 1;
  }
  return 0;
}

bool GetCurrentOSVersionString(const SystemFactsSource& facts, std::string& text,
                               bool appendBitness) {
  OSVersion version;
  if (!GetCurrentOSVersion(facts, version)) return false;
  // The text is written before the bitness is read, which is why it holds the bare version when
  // that read fails.
  GetOSVersionStringFromOSVersion(version, text);
  if (!appendBitness) return true;
  int bitness = 0;
  if (!GetCurrentOSBitness(facts, bitness)) return false;
  text += ":" + std::to_string(bitness);
  return true;
}

bool GetCurrentOSVersionString(std::string& text, bool appendBitness) {
  return GetCurrentOSVersionString(DefaultSystemFacts(), text, appendBitness);
}

bool GetProcessTranslationState(const SystemFactsSource& facts, int& state) {
  int value = 0;
  int rc = facts.translatedControl(value);
  // Both conditions are needed: a failed read must count as native whatever it left in value.
  state = rc == 0 && value == 1 ? kProcessTranslated : kProcessNative;
  return true;
}

bool GetProcessTranslationState(int& state) {
  return GetProcessTranslationState(DefaultSystemFacts(), state);
}

int GetCachedProcessTranslationState() {
  static const int state = [] {
    int s = kProcessNative;
    GetProcessTranslationState(s);
    return s;
  }();
  return state;
}

bool IsArmHardware() { return true; }

}  // namespace zevozo
