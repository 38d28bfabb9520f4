#pragma once
// The header block a log file target writes after each rotation: a top line,
// one line per entry (the key followed directly by its value, in byte-wise key
// order) and a bottom line; empty top or bottom lines are not written.

#include <map>
#include <string>

namespace zevozo {

struct LogHeader {
  std::string topLine;
  std::map<std::string, std::string> entries;
  std::string bottomLine;
  // Handed to printHeader: merge into the target's stored header (non-empty
  // lines and every entry, replacing equal keys) instead of being written alone.
  bool merge = false;
};

}  // namespace zevozo
