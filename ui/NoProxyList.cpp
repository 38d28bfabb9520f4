/*
 * Decides whether a host bypasses the proxy by testing it against the list one entry at a time,
 * stopping at the first match. The host is normalised and classified once as an address or a name,
 * and that choice fixes how the entries are compared: by leading bits for an address, by suffix
 * for a name.
 */
#include "ui/NoProxyList.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace zzui {

namespace {

std::string unbracketed(std::string text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// The address as 16 bytes (IPv4 in the first four) and its family; false for
// a name.
bool parseAddress(const std::string& text, int* family, unsigned char* bytes) {
  // Clears all 16 bytes first, as an IPv4 address fills just four of them.
  std::memset(bytes, 0, 16);
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    *family = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    *family = AF_INET6;
    return true;
  }
  return false;
}

bool sameLeadingBits(const unsigned char* a, const unsigned char* b, unsigned bits) {
  const unsigned whole = bits / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  const unsigned rest = bits % 8;
  // Whole bytes were enough; with 128 bits, going on would read a 17th byte.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool entryExempts(std::string entry, const std::string& host, bool hostIsAddress, int hostFamily,
                  const unsigned char* hostBytes) {
  if (hostIsAddress) {
    std::string address = entry;
    unsigned bits = 0;
    bool range = false;
    const size_t slash = entry.find('/');
    if (slash != std::string::npos) {
      address = entry.substr(0, slash);
      const std::string count = entry.substr(slash + 1);
      char* end = nullptr;
      const unsigned long n = std::strtoul(count.c_str(), &end, 10);
      if (count.empty() || !end || *end != '\0') return false;
      bits = static_cast<unsigned>(n);
      range = true;
    }
    int family = 0;
    unsigned char bytes[16];
    // A name entry fails to parse here, so it cannot match an address host; nor can an entry of
    // the other family.
    if (!parseAddress(unbracketed(address), &family, bytes) || family != hostFamily) return false;
    const unsigned size = family == AF_INET ? 32 : 128;
    if (!range) bits = size;
    if (bits > size) return false;
    return sameLeadingBits(bytes, hostBytes, bits);
  }
  if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() == host.size()) return strcasecmp(entry.c_str(), host.c_str()) == 0;
  const size_t at = host.size() - entry.size();
  return host[at - 1] == '.' && strcasecmp(entry.c_str(), host.c_str() + at) == 0;
}

}  // namespace

bool NoProxyList::exempts(const std::string& list, const std::string& hostText) {
  std::string host = unbracketed(hostText);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  int family = 0;
  unsigned char bytes[16];
  const bool isAddress = parseAddress(host, &family, bytes);
  std::string trimmed = list;
  // For a list of blanks, this erases the whole text and the next line has nothing left to cut.
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
  if (trimmed == "*") return true;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find_first_of(", \t", start);
    const std::string entry =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Neighbouring separators, as in "a, b", give empty entries, which are skipped.
    if (!entry.empty() && entryExempts(entry, host, isAddress, family, bytes)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace zzui
