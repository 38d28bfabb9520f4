/*
 * Obtains the default storage manager from the library factory and keeps sole ownership of it.
 */
#include "client/identity/UserProfileStorage.h"

#include "client/controller/RuvodiLibFactory.h"

namespace zaruz::ruvodi::internal {

UserProfileStorage::UserProfileStorage()
    : manager_(RuvodiLibFactory::GetInstance()->MakeStorageManager(1)) {}

}  // namespace zaruz::ruvodi::internal
