#pragma once
// ApplicationXmlState: the workflow state DOWNLOAD_RUV_APPLICATION_XML (root
// only, so the elevated child runs it) and the install progress weights.
//
// DOWNLOAD_RUV_APPLICATION_XML:
// - Offline layouts (ESD, OEM-ESD): the application record was read from the
//   layout at pre-initialisation; the desktop application's weight is
//   100 - 10 x the layout's products ("updateRUVInstallWeightage"); state
//   DOWNLOAD_AND_LOAD_REZ and the status is sent.
// - Otherwise the applications XML is downloaded (AssetDownloader; its path
//   becomes applicationXmlPath). A failed download has raised its own error
//   and the state stays. Downloaded: progress 2, then the XML is read into
//   the application record:
//     0 -> the gateway learns the desktop application's version,
//          updateInstallWeightage with the total package size, state
//          DOWNLOAD_AND_LOAD_REZ, status sent;
//     2 -> state DOWNLOAD_AND_LOAD_REZ, then error 25 on Apple silicon, else 48;
//     other -> state DOWNLOAD_AND_LOAD_REZ, then error 48.
//   The state is set before the error so that a silent or stub run, whose
//   error handling ends the run, ends there.
//
// updateInstallWeightage(size): the shares of the progress bar, sent as
// {"ruvWeightage","asyncWeightage","productWeightage"} (decimal texts adding
// up to 100) with "updateInstallWeightage":
//   in-app installer: total = product size + size + 145000000 bytes;
//     ruv = size x 100 / total, async = 145000000 x 100 / total,
//     product = 100 - ruv - async (integer division);
//   else, when the asynchronous product install is supported: nothing is sent
//     (the page keeps its default);
//   else 100, 0, 0.
//
// Stateless; log component "WorkflowManager".

#include <cstdint>

namespace zzapp {

class WorkflowManager;

class ApplicationXmlState {
 public:
  ApplicationXmlState() = delete;

  static void registerHandler(WorkflowManager& manager);
  static void handleDownloadApplicationXml(WorkflowManager& manager);
  static void updateInstallWeightage(WorkflowManager& manager, uint64_t totalPackageSize);
};

}  // namespace zzapp
