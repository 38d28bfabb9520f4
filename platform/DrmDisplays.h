#pragma once
// Graphics cards and their connected displays from the kernel's DRM class
// folder (/sys/class/drm), given back as the display report property list that
// the hardware summary reads: a root array with one dict whose "_items" array
// holds one dict per card:
//   "_name", "sppci_model"   the card's kernel driver ("amdgpu", "i915", ...)
//   "spdisplays_vram"        "<n> MB", only when the driver reports its memory
//   "spdisplays_ndrvs"       one dict per connected display, only when there is one:
//       "_name"                   the connector ("DP-1", "HDMI-A-1", ...)
//       "_spdisplays_resolution"  its preferred mode as "<width> x <height>"
// The kernel says nothing of a main display, refresh rates or OpenGL, so those
// keys never appear. No DRM folder or no card gives an empty "_items" array.

#include <cstdint>
#include <string>
#include <vector>

namespace zzplatform {

struct DrmConnector {
  std::string name;           // "DP-1"
  std::string preferredMode;  // first line of "modes": "2560x1600"; "" when none
};

struct DrmCard {
  std::string name;    // "card0"
  std::string driver;  // last component of device/driver; "" when unknown
  uint64_t vramBytes = 0;  // device/mem_info_vram_total; 0 when not reported
  std::vector<DrmConnector> connected;  // status "connected", by name
};

// Cards in number order. A missing folder gives 0 and no cards; another
// unreadable folder gives its errno value.
int ReadDrmCards(const std::string& drmClassDir, std::vector<DrmCard>* out);

// The property list text for these cards (see above).
std::string DisplaysPlistFromCards(const std::vector<DrmCard>& cards);

// ReadDrmCards then DisplaysPlistFromCards. 0 or an errno value.
int ReadDisplaysPlist(std::string* xml, const std::string& drmClassDir = "/sys/class/drm");

}  // namespace zzplatform
