#pragma once
// The control surface of an engine thread.

namespace zevado {

class IThread {
 public:
  virtual ~IThread() = default;
  virtual bool start() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual bool stop() = 0;
  virtual bool noOp() = 0;
};

}  // namespace zevado
