/*
 * Obtains the principal's storage manager from the library factory, with argument 1.
 */
#include "client/identity/UserPrincipalStorage.h"

#include "client/controller/RuvodiLibFactory.h"

namespace zaruz::ruvodi::internal {

UserPrincipalStorage::UserPrincipalStorage()
    : manager_(RuvodiLibFactory::GetInstance()->MakeStorageManager(1)) {}

}  // namespace zaruz::ruvodi::internal
