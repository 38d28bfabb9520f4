#pragma once
// The engine's real communicator factory: every create() makes a new
// HttpCommunicator. Any thread.

#include "download/IHttpCommunicatorFactory.h"

namespace zevado {

class HttpCommunicatorFactory final : public IHttpCommunicatorFactory {
 public:
  std::unique_ptr<IHttpCommunicator> create() override;
};

}  // namespace zevado
