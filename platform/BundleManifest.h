#pragma once
// The seal of a bundle folder: a text manifest of every item inside it, which
// the bundle's code signature covers. The signer writes it to
// Contents/_CodeSignature/manifest and signs those bytes; the verifier builds
// it afresh from the folder and compares. Format, one item a line, sorted by
// relative path (byte order), after a header line:
//
//   zz-codesign bundle manifest 1
//   exec <sha256 hex of the bytes> Contents/MacOS/Install      (owner-executable file)
//   file <sha256 hex of the bytes> Contents/Info.plist         (other regular file)
//   link <sha256 hex of the link text> Contents/Current        (symbolic link, not followed)
//
// Folders are not listed (an empty folder is not sealed). The manifest and its
// signature themselves are left out. A link's target must be relative, may
// climb with ".." only as a leading run and never above the bundle root, and
// has no ".." after a normal component ("../Resources/x" from Contents/MacOS
// is sealable, "MacOS/../x" is not): so no link, nor any chain of links, leads
// outside the bundle. Other links, names holding a newline and other kinds of
// items (devices, FIFOs, sockets) cannot be sealed: building the manifest fails.

#include <string>
#include <vector>

namespace zzplatform {

enum BundleManifestStatus {
  kBundleManifestOk = 0,
  kBundleManifestBadArguments = 1,
  kBundleManifestNotAFolder = 2,
  kBundleManifestUnsealable = 3,  // an item that cannot be sealed (see above); *error names it
  kBundleManifestIoFailed = 4,
};

extern const char* const kBundleManifestHeader;  // "zz-codesign bundle manifest 1"

// Relative places inside a bundle folder.
extern const char* const kBundleManifestPath;   // "Contents/_CodeSignature/manifest"
extern const char* const kBundleSignaturePath;  // "Contents/_CodeSignature/manifest.sig"

// Builds the manifest text of the folder at bundlePath. On failure *manifest
// is empty and *error (optional) says why in one line.
int BuildBundleManifest(const std::string& bundlePath, std::string* manifest,
                        std::string* error = nullptr);

// The differences between a signed manifest and the folder's current one, one
// entry each: "file modified: <rel>", "file added: <rel>", "file missing: <rel>",
// in path order. A signed manifest without the header line gives the single
// entry "manifest is unreadable". Equal manifests give no entries.
std::vector<std::string> CompareBundleManifests(const std::string& signedManifest,
                                                const std::string& currentManifest);

}  // namespace zzplatform
