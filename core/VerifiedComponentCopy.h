#pragma once
// VerifiedComponentCopy: checks and uses the same bytes of a component.
//
// A root process must not check a component that lies where another user can
// write (downloads, temporary folders, an offline layout) and then load or
// start it by the same path: the component could be replaced in between. This
// class copies the component into a fresh private folder first, checks the
// copy (CryptUtils::isCodeSignVerificationFailed, then
// CryptUtils::isZaruzSigningAuthority) and hands out the copy's path, which
// nobody else can change, for loading or starting. Components in folders that
// only root can write are checked and used in place instead; installed bundles
// are never copied to be launched.
//
// Contract:
// - init(component, privateParent): privateParent must be an existing real
//   folder (not a link) owned by the effective user that neither group nor
//   others can write (root's own folder, mode 0700 or 0755). A fresh folder
//   (mode 0700) is made inside it and the component copied there under its own
//   name: a file together with its "<file>.sig", a bundle folder whole (links
//   copied as links). The copy is then checked. Returns kVerifiedCopyOk, or a
//   failure status after removing everything it made. A second init on an
//   object that holds a copy is refused (kVerifiedCopyBadArguments).
// - Failures are logged at level 50 (component "VerifiedComponentCopy") except
//   the signature results, which callers log in their own words with
//   caNameChain().
// - path(): the verified copy; empty unless init succeeded.
// - The destructor deletes the private folder and the copy. A started program
//   or a loaded library keeps working after that; callers keep the object for
//   as long as they read files of a copied bundle.

#include <string>

namespace zevozo {

enum VerifiedCopyStatus {
  kVerifiedCopyOk = 0,
  kVerifiedCopyBadArguments = 1,
  kVerifiedCopyUnsafeFolder = 2,        // privateParent is not private (see above)
  kVerifiedCopyCopyFailed = 3,          // the component is missing or could not be copied
  kVerifiedCopyVerificationFailed = 4,  // isCodeSignVerificationFailed was true
  kVerifiedCopyNotMaker = 5,            // isZaruzSigningAuthority was false
};

class VerifiedComponentCopy {
 public:
  VerifiedComponentCopy() = default;
  ~VerifiedComponentCopy();
  VerifiedComponentCopy(const VerifiedComponentCopy&) = delete;
  VerifiedComponentCopy& operator=(const VerifiedComponentCopy&) = delete;

  int init(const std::string& componentPath, const std::string& privateParent);

  const std::string& path() const { return path_; }
  // The signing authorities of the copy (set by init's check, also on failure).
  const std::string& caNameChain() const { return caNameChain_; }

 private:
  void removeCopy();

  std::string folder_;  // the private folder made by init
  std::string path_;
  std::string caNameChain_;
};

}  // namespace zevozo
