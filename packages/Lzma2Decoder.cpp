#include "packages/Lzma2Decoder.h"

#include <cstdlib>

namespace zzpackages {

Lzma2Decoder::~Lzma2Decoder() {
  if (ready_) lzma_end(&stream_);
}

bool Lzma2Decoder::init(uint8_t property, unsigned char* output, size_t capacity) {
  if (ready_ || !output) {
    error_ = "decoder already set up or no output";
    return false;
  }
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, &property, 1) != LZMA_OK) {
    error_ = "dictionary property " + std::to_string(property) + " not accepted";
    return false;
  }
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // A dictionary larger than the whole output is never needed.
  const uint64_t limit = capacity < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : capacity;
  if (options->dict_size > limit) options->dict_size = static_cast<uint32_t>(limit);
  const lzma_ret ret = lzma_raw_decoder(&stream_, filters);
  std::free(options);
  if (ret != LZMA_OK) {
    error_ = ret == LZMA_MEM_ERROR ? "out of memory" : "decoder set-up failed";
    return false;
  }
  ready_ = true;
  output_ = output;
  capacity_ = capacity;
  return true;
}

Lzma2Decoder::Step Lzma2Decoder::decode(const unsigned char* input, size_t size) {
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
  while (true) {
    stream_.next_out = output_ + produced_;
    stream_.avail_out = capacity_ - produced_;
    const size_t inBefore = stream_.avail_in;
    const size_t outBefore = stream_.avail_out;
    const lzma_ret ret = lzma_code(&stream_, LZMA_RUN);
    produced_ += outBefore - stream_.avail_out;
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
    if (stream_.avail_in == 0) {
      if (inBefore == 0 && outBefore == stream_.avail_out) {
        error_ = "no progress";
        return Step::kError;
      }
      return Step::kProgress;
    }
    if (stream_.avail_out == 0) {
      error_ = "output larger than declared";
      return Step::kError;
    }
    if (inBefore == stream_.avail_in && outBefore == stream_.avail_out) {
      error_ = "no progress";
      return Step::kError;
    }
  }
}

}  // namespace zzpackages
