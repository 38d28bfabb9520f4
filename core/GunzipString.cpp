#include "core/GunzipString.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace zevozo {

namespace {

// Inflater state released on every path.
class InflateStream {
 public:
  InflateStream() : stream_{}, ok_(inflateInit2(&stream_, 31) == Z_OK) {}
  ~InflateStream() {
    if (ok_) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_;
  bool ok_;
};

// Growth step: half the compressed size, but never so small that a tiny, highly
// compressed answer needs millions of rounds.
constexpr size_t kMinGrowth = 64 * 1024;

}  // namespace

bool GunzipString(const std::string& compressed, std::string& out, size_t maxOutput,
                  bool* tooLarge) {
  out.clear();
  if (tooLarge) *tooLarge = false;
  if (compressed.empty()) return true;
  if (compressed.size() > std::numeric_limits<uInt>::max()) return false;

  InflateStream inflater;
  if (!inflater.ok()) return false;
  z_stream& zs = inflater.get();

  // One byte beyond the cap lets a stream of exactly maxOutput bytes finish
  // while anything longer is caught.
  const size_t limit = maxOutput < SIZE_MAX ? maxOutput + 1 : maxOutput;
  size_t growth = compressed.size() / 2;
  if (growth < kMinGrowth) growth = kMinGrowth;

  std::string buffer(compressed.size() < limit ? compressed.size() : limit, '\0');
  size_t produced = 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());

  int status = Z_OK;
  while (status == Z_OK) {
    if (produced == buffer.size()) {
      if (buffer.size() >= limit) break;
      size_t room = limit - buffer.size();
      buffer.resize(buffer.size() + (growth < room ? growth : room));
    }
    size_t space = buffer.size() - produced;
    if (space > std::numeric_limits<uInt>::max()) space = std::numeric_limits<uInt>::max();
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    zs.avail_out = static_cast<uInt>(space);
    status = inflate(&zs, Z_SYNC_FLUSH);
    produced += space - zs.avail_out;
  }
  if (produced > maxOutput) {
    if (tooLarge) *tooLarge = true;
    return false;
  }
  if (status != Z_STREAM_END) return false;
  buffer.resize(produced);
  out.swap(buffer);
  return true;
}

}  // namespace zevozo
