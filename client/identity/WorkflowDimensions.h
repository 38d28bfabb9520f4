#pragma once
// A window size of a web workflow, in pixels.

#include <cstdint>

namespace zaruz::ruvodi::internal {

class WorkflowDimensions {
 public:
  WorkflowDimensions(int32_t width, int32_t height) : width_(width), height_(height) {}

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }

 private:
  int32_t width_;
  int32_t height_;
};

}  // namespace zaruz::ruvodi::internal
