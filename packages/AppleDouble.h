#pragma once
// Reader of AppleDouble files (the "._name" companions that archives made on
// macOS carry under "__MACOSX/"): their Finder info, resource fork and extended
// attributes, as name/value pairs for the user extended-attribute namespace.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zzpackages {

struct AppleDoubleAttribute {
  std::string name;   // without the "user." prefix, e.g. "com.apple.FinderInfo"
  std::string value;  // raw bytes
};

// Parses `bytes`. False (with `error` saying why) for anything that is not a
// well-formed AppleDouble version 2 file; every offset is checked against the
// size, and entries or attribute values that repeat or share bytes are
// refused, so the bytes handed out never add up to more than the file. An
// all-zero Finder info and an empty resource fork are left out.
// macOS access-control lists have no Linux meaning and are skipped
// (`skippedAcl` tells).
bool parseAppleDouble(const std::string& bytes, std::vector<AppleDoubleAttribute>& attributes,
                      bool& skippedAcl, std::string& error);

}  // namespace zzpackages
