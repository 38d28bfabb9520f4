#pragma once
// Decoder of one raw LZMA2 stream (a dictionary-property byte, then the stream)
// over liblzma's raw decoder. The output goes out through the caller's window
// as it fills, so the memory an entry costs is its dictionary and the window,
// whatever size it declares; the dictionary never grows beyond that size.

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zzpackages {

class Lzma2Decoder {
 public:
  // Takes each piece of output as the window fills (or the input runs out);
  // false stops the decoding.
  using Sink = std::function<bool(const unsigned char* data, size_t size)>;

  Lzma2Decoder() = default;
  ~Lzma2Decoder();
  Lzma2Decoder(const Lzma2Decoder&) = delete;
  Lzma2Decoder& operator=(const Lzma2Decoder&) = delete;

  // The dictionary `property` asks for, in bytes; 0 for a property liblzma
  // does not accept.
  static uint64_t dictionarySize(uint8_t property);

  // Sets the decoder up for `property`, its dictionary no larger than
  // `outputLimit` (the most the stream may yield), decoding through
  // window[0, windowSize). False (error() says why) for a property liblzma
  // does not accept or a failed allocation.
  bool init(uint8_t property, uint64_t outputLimit, unsigned char* window, size_t windowSize);

  enum class Step { kProgress, kEnd, kError };
  // Decodes input[0, size) and hands the output to `sink`. kEnd once the
  // stream's end mark was read; kError for a decoder error, output past the
  // limit, input after the end mark, a sink that said stop, or a call that
  // takes no input and yields no output.
  Step decode(const unsigned char* input, size_t size, const Sink& sink);

  // Bytes decoded so far.
  uint64_t produced() const { return produced_; }
  bool finished() const { return finished_; }
  const std::string& error() const { return error_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ready_ = false;
  bool finished_ = false;
  unsigned char* window_ = nullptr;
  size_t windowSize_ = 0;
  uint64_t limit_ = 0;
  uint64_t produced_ = 0;
  std::string error_;
};

}  // namespace zzpackages
