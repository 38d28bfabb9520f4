#include "packages/tests/support/ZipBuilder.h"

#include <lzma.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

namespace zzpackages_test {

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data, uint32_t mode,
                             bool stored) {
  entries_.push_back({name, data, mode, stored, false, 0, ""});
  return *this;
}

ZipBuilder& ZipBuilder::folder(const std::string& name, uint32_t mode) {
  entries_.push_back({name, "", mode, true, false, 0, ""});
  return *this;
}

ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target) {
  entries_.push_back({name, target, 0120777, true, false, 0, ""});
  return *this;
}

ZipBuilder& ZipBuilder::storedWithCrc(const std::string& name, const std::string& data,
                                      uint32_t crc) {
  entries_.push_back({name, data, 0100644, true, true, crc, ""});
  return *this;
}

ZipBuilder& ZipBuilder::storedWithExtra(const std::string& name, const std::string& data,
                                        const std::string& extra) {
  entries_.push_back({name, data, 0100644, true, false, 0, extra});
  return *this;
}

bool ZipBuilder::write(const std::string& path) const {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const Entry& e : entries_) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(e.mode) << 16;
    const int method = e.stored ? 0 : Z_DEFLATED;
    const int raw = e.forceCrc ? 1 : 0;
    if (zipOpenNewFileInZip3_64(zip, e.name.c_str(), &info, e.extra.empty() ? nullptr : e.extra.data(),
                                static_cast<uInt>(e.extra.size()), nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, raw, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!e.data.empty() &&
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK) {
      ok = false;
    }
    const int closed = e.forceCrc ? zipCloseFileInZipRaw64(zip, e.data.size(), e.crc)
                                  : zipCloseFileInZip(zip);
    if (closed != ZIP_OK) ok = false;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

std::string encodeLzma2Entry(const std::string& data, uint32_t dictionarySize) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionarySize;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t property = 0;
  if (lzma_properties_encode(&filters[0], &property) != LZMA_OK) return std::string();
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  size_t position = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out.data()), &position,
                             out.size()) != LZMA_OK) {
    return std::string();
  }
  out.resize(position);
  return std::string(1, static_cast<char>(property)) + out;
}

uint32_t readLe32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

void writeLe32(std::string& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::vector<size_t> centralRecordOffsets(const std::string& archive) {
  std::vector<size_t> out;
  const size_t eocd = archive.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  size_t at = readLe32(archive, eocd + 16);
  const unsigned count = static_cast<unsigned char>(archive[eocd + 10]) |
                         (static_cast<unsigned char>(archive[eocd + 11]) << 8);
  for (unsigned i = 0; i < count && at + 46 <= archive.size(); ++i) {
    out.push_back(at);
    const size_t n = static_cast<unsigned char>(archive[at + 28]) |
                     (static_cast<unsigned char>(archive[at + 29]) << 8);
    const size_t m = static_cast<unsigned char>(archive[at + 30]) |
                     (static_cast<unsigned char>(archive[at + 31]) << 8);
    const size_t k = static_cast<unsigned char>(archive[at + 32]) |
                     (static_cast<unsigned char>(archive[at + 33]) << 8);
    at += 46 + n + m + k;
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace zzpackages_test
