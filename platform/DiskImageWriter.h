#pragma once
// Builds disk images in the project's own format (see DiskImageFormat.h): the
// testbed's image builder and the tests use it.
//
// Entry names are stored exactly as given: the writer does not judge them, so
// that tests can build hostile images. The reader side refuses unsafe ones.

#include <cstdint>
#include <string>
#include <vector>

namespace zzplatform {

class DiskImageWriter {
 public:
  void addDirectory(const std::string& name, uint32_t mode = 0755);
  void addFile(const std::string& name, const std::string& data, uint32_t mode = 0644);
  void addSymlink(const std::string& name, const std::string& target);

  // Adds the contents of a folder, recursively, with names relative to it:
  // folders, regular files (read when the image is written) and symbolic links
  // (kept as links, target unchanged). Other kinds of file are refused. Entries
  // come in name order so that the same folder always gives the same image.
  bool addFolder(const std::string& folder, std::string* error = nullptr);

  // The XML property list, stored byte for byte.
  void setPropertyList(const std::string& xml) { plist_ = xml; }

  // Writes the image through a temporary file renamed over path.
  bool writeTo(const std::string& path, std::string* error = nullptr) const;

 private:
  struct Entry {
    char type;
    uint32_t mode;
    std::string name;
    std::string data;        // contents, or link target
    std::string sourcePath;  // a file read when the image is written
  };
  std::vector<Entry> entries_;
  std::string plist_;
};

}  // namespace zzplatform
