/*
 * Answers questions about mounted volumes, image records and the age of the system from fields
 * that a test fills in.
 */
#pragma once
// DiskImageEnvironment from fixed answers.

#include <vector>

#include "app/ports/DiskImageEnvironmentPort.h"

namespace zzapp::testing {

class FakeDiskImageEnvironment : public DiskImageEnvironment {
 public:
  std::vector<MountedVolume> volumes;
  bool volumesListed = true;
  std::string records;  // "" -> no records
  bool olderOs = false;
  int recordQueries = 0;

  bool listMountedVolumes(std::vector<MountedVolume>& out) override {
    // On failure the caller's list is left unchanged.
    if (!volumesListed) return false;
    out = volumes;
    return true;
  }
  bool imageInfoPlist(std::string& out) override {
    ++recordQueries;
    // Overwrites the caller's text even when there are no records.
    out = records;
    return !records.empty();
  }
  bool isOsOlderThan1012() override { return olderOs; }
};

}  // namespace zzapp::testing
