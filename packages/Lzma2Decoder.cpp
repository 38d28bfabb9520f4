/*
 * Decodes one raw LZMA2 stream with liblzma, passing the output through a window the caller owns.
 * init must succeed once before decode; after that each decode call takes a piece of input and
 * gives the sink whatever it yields. The running total in produced_ and the finished_ flag carry
 * over between calls, so a stream may be cut into pieces at arbitrary places. Failures leave their
 * reason in error_.
 */
#include "packages/Lzma2Decoder.h"

#include <cstdlib>

namespace zzpackages {

Lzma2Decoder::~Lzma2Decoder() {
  if (ready_) lzma_end(&stream_);
}

// liblzma allocates the options with malloc when given no allocator, hence the plain free.
// Property 24, for example, gives 16 MiB.
uint64_t Lzma2Decoder::dictionarySize(uint8_t property) {
  lzma_filter filter{LZMA_FILTER_LZMA2, nullptr};
  if (lzma_properties_decode(&filter, nullptr, &property, 1) != LZMA_OK) return 0;
  auto* options = static_cast<lzma_options_lzma*>(filter.options);
  const uint64_t size = options->dict_size;
  std::free(options);
  return size;
}

bool Lzma2Decoder::init(uint8_t property, uint64_t outputLimit, unsigned char* window,
                        size_t windowSize) {
  if (ready_ || !window || windowSize == 0) {
    error_ = "decoder already set up or no output window";
    return false;
  }
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, &property, 1) != LZMA_OK) {
    error_ = "dictionary property " + std::to_string(property) + " not accepted";
    return false;
  }
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // A dictionary larger than the whole output is never needed.
  const uint64_t limit = outputLimit < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : outputLimit;
  // An entry of 1000 bytes that asks for 16 MiB gets liblzma's 4096-byte minimum. The cast cannot
  // truncate, because limit is below a 32-bit value here.
  if (options->dict_size > limit) options->dict_size = static_cast<uint32_t>(limit);
  const lzma_ret ret = lzma_raw_decoder(&stream_, filters);
  std::free(options);
  if (ret != LZMA_OK) {
    error_ = ret == LZMA_MEM_ERROR ? "out of memory" : "decoder set-up failed";
    return false;
  }
  ready_ = true;
  window_ = window;
  windowSize_ = windowSize;
  limit_ = outputLimit;
  return true;
}

Lzma2Decoder::Step Lzma2Decoder::decode(const unsigned char* input, size_t size, const Sink& sink) {
  if (!ready_) {
    error_ = "decoder not set up";
    return Step::kError;
  }
  if (finished_) {
    if (size == 0) return Step::kEnd;
    error_ = "data after the end of the stream";
    return Step::kError;
  }
  stream_.next_in = input;
  stream_.avail_in = size;
  for (bool first = true;; first = false) {
    stream_.next_out = window_;
    stream_.avail_out = windowSize_;
    const size_t inBefore = stream_.avail_in;
    const lzma_ret ret = lzma_code(&stream_, LZMA_RUN);
    const size_t out = windowSize_ - stream_.avail_out;
    if (out > 0) {
      produced_ += out;
      // Checked before the sink sees the piece: with a limit of 1000 and 990 bytes produced, a
      // further 20 are refused whole.
      if (produced_ > limit_) {
        error_ = "output larger than declared";
        return Step::kError;
      }
      if (!sink(window_, out)) {
        error_ = "output not taken";
        return Step::kError;
      }
    }
    if (ret == LZMA_STREAM_END) {
      finished_ = true;
      if (stream_.avail_in != 0) {
        error_ = "data after the end of the stream";
        return Step::kError;
      }
      return Step::kEnd;
    }
    if (ret != LZMA_OK) {
      error_ = ret == LZMA_BUF_ERROR ? "no progress" : "corrupt stream (" + std::to_string(ret) + ")";
      return Step::kError;
    }
    // A window left with room means the decoder has given all this input holds.
    if (stream_.avail_in == 0 && stream_.avail_out != 0) {
      // Only a call that began without input is an error. When the last output exactly filled the
      // window, the loop comes round again with no input left, and an empty second round is a
      // normal end of the call.
      if (first && inBefore == 0 && out == 0) {
        error_ = "no progress";
        return Step::kError;
      }
      return Step::kProgress;
    }
    if (inBefore == stream_.avail_in && out == 0) {
      error_ = "no progress";
      return Step::kError;
    }
  }
}

}  // namespace zzpackages
