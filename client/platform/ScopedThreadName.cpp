/*
 * Renames the constructing thread and restores the saved name on destruction, which must happen on
 * the same thread.
 */
#include "client/platform/ScopedThreadName.h"

#include "client/platform/OSUtils.h"

namespace zaruz::ruvodi::internal {

ScopedThreadName::ScopedThreadName(const std::string& name) : previous_(OSUtils::SetThreadName(name)) {}

ScopedThreadName::~ScopedThreadName() { OSUtils::ApplyThreadName(previous_); }

}  // namespace zaruz::ruvodi::internal
