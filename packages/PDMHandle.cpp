/*
 * Forwards a client's calls to the one PDMInstance it owns. Destruction closes the instance
 * explicitly first; the close in the instance's own destructor then returns at once, since closed_
 * is set.
 */
#include "packages/PDMHandle.h"

namespace zzpackages {

PDMHandle::PDMHandle() : instance_(std::make_unique<PDMInstance>()) {}

PDMHandle::~PDMHandle() {
  if (instance_) instance_->close();
  instance_.reset();
}

int32_t PDMHandle::init(const PDMInitData& data) { return instance_->init(data); }
int32_t PDMHandle::start() { return instance_->start(); }

int32_t PDMHandle::getStatus(PDMStatus& out) const {
  instance_->getStatus(out);
  return 0;
}

int32_t PDMHandle::getError(PDMErrorInfo& out) const {
  instance_->getError(out);
  return 0;
}

int32_t PDMHandle::cancel() { return instance_->cancel(); }
void PDMHandle::handleClientAction(int32_t action) { instance_->handleClientAction(action); }

}  // namespace zzpackages
