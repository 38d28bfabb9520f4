/*
 * Builds the state a principal manager works on and takes ownership of its two stores and its
 * notices. The two-argument constructor obtains these parts itself and delegates to the other,
 * which takes them ready-made.
 */
#include "client/identity/UserPrincipalManagerImpl.h"

#include "client/controller/RuvodiLibFactory.h"

namespace zaruz::ruvodi::internal {

// C++ leaves the order of these argument calls open, so the three Make calls must not depend on
// one another.
UserPrincipalManagerImpl::UserPrincipalManagerImpl(std::string creatorId, std::string groupId)
    : UserPrincipalManagerImpl(std::move(creatorId), std::move(groupId),
                               RuvodiLibFactory::GetInstance()->MakeUserPrincipalDao(),
                               RuvodiLibFactory::GetInstance()->MakeUserProfileDao(),
                               MakeRuvodiUPrincipalNotices()) {}

// None of the three pointers may be null: the accessors dereference them unchecked.
UserPrincipalManagerImpl::UserPrincipalManagerImpl(std::string creatorId, std::string groupId,
                                                   std::unique_ptr<UserPrincipalDao> principalDao,
                                                   std::unique_ptr<UserProfileDao> profileDao,
                                                   std::unique_ptr<IPrincipalNotices> notices)
    : creatorId_(std::move(creatorId)),
      groupId_(std::move(groupId)),
      principalDao_(std::move(principalDao)),
      profileDao_(std::move(profileDao)),
      notices_(std::move(notices)) {}

}  // namespace zaruz::ruvodi::internal
