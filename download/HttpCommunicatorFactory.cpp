/*
 * Gives each caller sole ownership of a new, not yet initialised HttpCommunicator.
 */
#include "download/HttpCommunicatorFactory.h"

#include "download/HttpCommunicator.h"

namespace zevado {

std::unique_ptr<IHttpCommunicator> HttpCommunicatorFactory::create() {
  return std::make_unique<HttpCommunicator>();
}

}  // namespace zevado
