// zz-lzma2: the package manager's LZMA2 entry decoder on its own, for
// measurements against `xz` on the same raw stream.
//
//   zz-lzma2 encode IN OUT [PRESET]   OUT = dictionary-property byte + raw LZMA2
//                                     stream of IN (the data of an LZMA2 entry)
//   zz-lzma2 decode IN OUT            decodes such a stream with Lzma2Decoder,
//                                     fed and drained as the ZIP extraction
//                                     feeds and drains it, into OUT
//
// The raw stream alone (what `xz --format=raw` reads) is IN without its first
// byte: `tail -c +2 IN | xz --format=raw --lzma2=dict=SIZE -dc >OUT`, SIZE the
// dictionary `zz-lzma2 decode` prints on stderr.
// Exit status: 0 done, 1 failed, 2 bad usage.

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "packages/Lzma2Decoder.h"
#include "packages/UnzipHandler.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"

namespace {

bool readAll(const char* path, std::vector<unsigned char>& out) {
  zzplatform::FdGuard fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  unsigned char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buffer, buffer + n);
  }
}

int encode(const char* in, const char* out, uint32_t preset) {
  std::vector<unsigned char> data;
  if (!readAll(in, data)) {
    std::fprintf(stderr, "zz-lzma2: cannot read %s\n", in);
    return 1;
  }
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, preset)) {
    std::fprintf(stderr, "zz-lzma2: preset %u not known\n", preset);
    return 2;
  }
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t property = 0;
  if (lzma_properties_encode(&filters[0], &property) != LZMA_OK) return 1;
  std::vector<unsigned char> stream(lzma_raw_encoder_memusage(filters) > 0
                                        ? data.size() + data.size() / 16 + 65536
                                        : 0);
  size_t written = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), stream.data(), &written,
                             stream.size()) != LZMA_OK) {
    std::fprintf(stderr, "zz-lzma2: encoding failed\n");
    return 1;
  }
  zzplatform::FdGuard fd(::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0 || !zzplatform::WriteAllToFd(fd.get(), &property, 1) ||
      !zzplatform::WriteAllToFd(fd.get(), stream.data(), written)) {
    std::fprintf(stderr, "zz-lzma2: cannot write %s\n", out);
    return 1;
  }
  std::fprintf(stderr, "dictionary %u\n", options.dict_size);
  return 0;
}

int decode(const char* in, const char* out) {
  zzplatform::FdGuard input(::open(in, O_RDONLY | O_CLOEXEC));
  zzplatform::FdGuard output(::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (input.get() < 0 || output.get() < 0) {
    std::fprintf(stderr, "zz-lzma2: cannot open %s or %s\n", in, out);
    return 1;
  }
  unsigned char property = 0;
  if (::read(input.get(), &property, 1) != 1) return 1;
  const uint64_t dictionary = zzpackages::Lzma2Decoder::dictionarySize(property);
  std::fprintf(stderr, "dictionary %llu\n", static_cast<unsigned long long>(dictionary));
  const size_t windowSize = zzpackages::UnzipHandler::kLzma2WindowSize;
  std::unique_ptr<unsigned char[]> window(new unsigned char[windowSize]);
  zzpackages::Lzma2Decoder decoder;
  if (!decoder.init(property, UINT64_MAX, window.get(), windowSize)) {
    std::fprintf(stderr, "zz-lzma2: %s\n", decoder.error().c_str());
    return 1;
  }
  const zzpackages::Lzma2Decoder::Sink sink = [&](const unsigned char* data, size_t size) {
    return zzplatform::WriteAllToFd(output.get(), data, size);
  };
  std::unique_ptr<unsigned char[]> piece(new unsigned char[zzpackages::UnzipHandler::kLzma2InputSize]);
  while (true) {
    const ssize_t n = ::read(input.get(), piece.get(), zzpackages::UnzipHandler::kLzma2InputSize);
    if (n < 0) return 1;
    if (n == 0) break;
    if (decoder.decode(piece.get(), static_cast<size_t>(n), sink) ==
        zzpackages::Lzma2Decoder::Step::kError) {
      std::fprintf(stderr, "zz-lzma2: %s\n", decoder.error().c_str());
      return 1;
    }
  }
  if (!decoder.finished()) {
    std::fprintf(stderr, "zz-lzma2: the stream has no end mark\n");
    return 1;
  }
  std::fprintf(stderr, "decoded %llu\n", static_cast<unsigned long long>(decoder.produced()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "encode") == 0) {
    return encode(argv[2], argv[3], argc >= 5 ? static_cast<uint32_t>(std::atoi(argv[4])) : 6);
  }
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: zz-lzma2 encode IN OUT [PRESET] | decode IN OUT\n");
  return 2;
}
