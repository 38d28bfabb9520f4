#pragma once
// Decoder of one raw LZMA2 stream (a dictionary-property byte, then the stream)
// into a caller-sized output buffer, over liblzma's raw decoder. The dictionary
// never grows beyond the output: a property byte asking for 4 GiB costs no
// more than the output itself.

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zzpackages {

class Lzma2Decoder {
 public:
  Lzma2Decoder() = default;
  ~Lzma2Decoder();
  Lzma2Decoder(const Lzma2Decoder&) = delete;
  Lzma2Decoder& operator=(const Lzma2Decoder&) = delete;

  // Sets the decoder up for `property` with output[0, capacity) as the place
  // the stream decodes into. False (error() says why) for a property liblzma
  // does not accept or a failed allocation.
  bool init(uint8_t property, unsigned char* output, size_t capacity);

  enum class Step { kProgress, kEnd, kError };
  // Decodes input[0, size) onward into the output. kEnd once the stream's end
  // mark was read; kError for a decoder error, output that would pass the
  // capacity, input after the end mark, or a call that takes no input and
  // yields no output.
  Step decode(const unsigned char* input, size_t size);

  // Bytes decoded so far.
  size_t produced() const { return produced_; }
  bool finished() const { return finished_; }
  const std::string& error() const { return error_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
  bool finished_ = false;
  unsigned char* output_ = nullptr;
  size_t capacity_ = 0;
  size_t produced_ = 0;
  std::string error_;
};

}  // namespace zzpackages
