#pragma once
// Makes the communicators of a download: one per job, plus short-lived ones
// for the size request, the range probe and the ETag check. Tests install a
// factory of scripted fakes. create() may be called from any engine thread.

#include <memory>

#include "download/IHttpCommunicator.h"

namespace zevado {

class IHttpCommunicatorFactory {
 public:
  virtual ~IHttpCommunicatorFactory() = default;
  // A new, uninitialised communicator; null when none can be made.
  virtual std::unique_ptr<IHttpCommunicator> create() = 0;
};

}  // namespace zevado
