/*
 * Collects graphics cards from the kernel's class folder, then renders them as a property list, in
 * two separate stages. The first lists the folder once and picks both the cards and their
 * connectors out of that one list of names, reading a few small attribute files for each. The
 * second touches no files: it builds a PlistValue tree from the collected cards and serialises it.
 * An attribute that cannot be read leaves its field at the default, and the second stage then
 * omits the key; only a failed listing is reported as an error.
 */
#include "platform/DrmDisplays.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/FolderListing.h"
#include "platform/PlistReader.h"

namespace zzplatform {

namespace {

// On failure `*line` is left as it was, so a caller's default survives. An empty file counts as a
// failure, while a file holding just a newline succeeds with "".
bool readFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string l;
  if (!std::getline(in, l)) return false;
  while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
  *line = l;
  return true;
}

// The lambda takes unsigned char because isdigit is undefined for negative values, which a plain
// char above 127 may become.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return isdigit(c); });
}

// "card12" -> 12; -1 for anything else ("card0-DP-1", "renderD128", "version").
long cardNumber(const std::string& name) {
  // A name shorter than four characters already fails the compare, so substr(4) is not reached and
  // cannot throw. "card" alone leaves "", which allDigits refuses.
  if (name.compare(0, 4, "card") != 0 || !allDigits(name.substr(4))) return -1;
  return strtol(name.c_str() + 4, nullptr, 10);
}

// "2560x1600" or "1920x1080i" -> "2560 x 1600" / "1920 x 1080"; "" otherwise.
std::string resolutionText(const std::string& mode) {
  size_t x = mode.find('x');
  if (x == std::string::npos) return "";
  std::string w = mode.substr(0, x);
  std::string rest = mode.substr(x + 1);
  // Counts the leading digits of the height, so "1080i" gives 4 and the suffix is dropped.
  size_t digits = 0;
  while (digits < rest.size() && isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
  std::string h = rest.substr(0, digits);
  if (!allDigits(w) || h.empty()) return "";
  return w + " x " + h;
}

PlistValue text(const std::string& s) {
  PlistValue v;
  v.kind = PlistValue::kString;
  v.text = s;
  return v;
}

}  // namespace

int ReadDrmCards(const std::string& drmClassDir, std::vector<DrmCard>* out) {
  if (!out) return EINVAL;
  out->clear();
  std::vector<std::string> names;
  int rc = ListFolderNames(drmClassDir, &names);
  if (rc != 0) return rc == ENOENT ? 0 : rc;

  // Pairs sort by number first, which puts card2 before card10; the byte-wise order of `names` has
  // them the other way round.
  std::vector<std::pair<long, std::string>> cards;
  for (const std::string& n : names) {
    long number = cardNumber(n);
    if (number >= 0) cards.push_back({number, n});
  }
  std::sort(cards.begin(), cards.end());

  for (const auto& [number, name] : cards) {
    DrmCard card;
    card.name = name;
    std::string base = drmClassDir + "/" + name;
    char link[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned length. A target
    // such as "../../bus/pci/drivers/i915" gives "i915".
    ssize_t len = readlink((base + "/device/driver").c_str(), link, sizeof link - 1);
    if (len > 0) {
      std::string target(link, static_cast<size_t>(len));
      size_t slash = target.find_last_of('/');
      card.driver = slash == std::string::npos ? target : target.substr(slash + 1);
    }
    std::string vram;
    if (readFirstLine(base + "/device/mem_info_vram_total", &vram) && allDigits(vram))
      card.vramBytes = strtoull(vram.c_str(), nullptr, 10);
    // The dash is part of the prefix so that card1 does not claim "card10-DP-1".
    std::string prefix = name + "-";
    for (const std::string& n : names) {
      if (n.compare(0, prefix.size(), prefix) != 0 || n.size() == prefix.size()) continue;
      std::string status;
      if (!readFirstLine(drmClassDir + "/" + n + "/status", &status) || status != "connected")
        continue;
      DrmConnector c;
      c.name = n.substr(prefix.size());
      // The result is ignored on purpose: a connected display without modes stays in the list with
      // an empty mode.
      readFirstLine(drmClassDir + "/" + n + "/modes", &c.preferredMode);
      card.connected.push_back(std::move(c));
    }
    out->push_back(std::move(card));
  }
  return 0;
}

std::string DisplaysPlistFromCards(const std::vector<DrmCard>& cards) {
  PlistValue items;
  items.kind = PlistValue::kArray;
  for (const DrmCard& card : cards) {
    PlistValue gpu;
    gpu.kind = PlistValue::kDict;
    if (!card.driver.empty()) {
      gpu.dict["_name"] = text(card.driver);
      gpu.dict["sppci_model"] = text(card.driver);
    }
    // The shift divides by 1048576 and drops the remainder: 8589934592 bytes become "8192 MB".
    if (card.vramBytes > 0)
      gpu.dict["spdisplays_vram"] = text(std::to_string(card.vramBytes >> 20) + " MB");
    if (!card.connected.empty()) {
      PlistValue displays;
      displays.kind = PlistValue::kArray;
      for (const DrmConnector& c : card.connected) {
        PlistValue d;
        d.kind = PlistValue::kDict;
        d.dict["_name"] = text(c.name);
        std::string resolution = resolutionText(c.preferredMode);
        if (!resolution.empty()) d.dict["_spdisplays_resolution"] = text(resolution);
        displays.array.push_back(std::move(d));
      }
      gpu.dict["spdisplays_ndrvs"] = std::move(displays);
    }
    items.array.push_back(std::move(gpu));
  }
  PlistValue report;
  report.kind = PlistValue::kDict;
  report.dict["_dataType"] = text("SPDisplaysDataType");
  report.dict["_items"] = std::move(items);
  PlistValue root;
  root.kind = PlistValue::kArray;
  root.array.push_back(std::move(report));
  return WritePlist(root);
}

int ReadDisplaysPlist(std::string* xml, const std::string& drmClassDir) {
  if (!xml) return EINVAL;
  std::vector<DrmCard> cards;
  int rc = ReadDrmCards(drmClassDir, &cards);
  if (rc != 0) return rc;
  *xml = DisplaysPlistFromCards(cards);
  return 0;
}

}  // namespace zzplatform
