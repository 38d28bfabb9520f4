/*
 * Reads an asset element into an AssetBase, rewrites absolute asset URLs and runs the asset's
 * actions in order of their sequence numbers. The base URL has to be set before initialize, which
 * puts it in front of relative paths; executeActions then works on the map that initialize filled
 * and passes the asset itself to each action. The rewrite texts are shared by the whole process
 * and guarded by a mutex, while an asset's own state has no lock.
 */
#include "packages/AssetBase.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/XMLParser.h"
#include "packages/PDMLogger.h"

namespace zzpackages {

namespace {

std::mutex g_rewriteLock;
AssetUrlRewrite g_rewrite;

}  // namespace

void setAssetUrlRewrite(const AssetUrlRewrite& rewrite) {
  std::lock_guard<std::mutex> lock(g_rewriteLock);
  g_rewrite = rewrite;
}

std::string rewriteAssetUrl(const std::string& url) {
  AssetUrlRewrite rewrite;
  {
    // Copying under the lock gives this call three texts from the same setAssetUrlRewrite, and the
    // string work below runs without holding the lock.
    std::lock_guard<std::mutex> lock(g_rewriteLock);
    rewrite = g_rewrite;
  }
  const std::string plain = "http://";
  if (url.compare(0, plain.size(), plain) != 0) return url;  // TLS already, or no URL
  const size_t hostStart = plain.size();
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string host = url.substr(hostStart, hostEnd - hostStart);
  const std::string rest = url.substr(hostEnd);
  if (!rewrite.cdnHost.empty() && host.find(rewrite.cdnHost) != std::string::npos) {
    if (!rewrite.cdnHostLabel.empty()) {
      // The label is one dot-separated part of the host name.
      std::string rebuilt;
      size_t start = 0;
      while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string::npos) dot = host.size();
        std::string part = host.substr(start, dot - start);
        if (part == rewrite.cdnHostLabel) part += "s";
        rebuilt += part;
        if (dot < host.size()) rebuilt += '.';
        start = dot + 1;
      }
      host = rebuilt;
    }
    return "https://" + host + rest;
  }
  if (!rewrite.stagingHost.empty() && host.find(rewrite.stagingHost) != std::string::npos) {
    return "https://" + host + rest;
  }
  return url;
}

bool AssetBase::initialize(const std::string& assetXml) {
  zevozo::XMLParser xml;
  if (!xml.initWithXMLString(assetXml)) {
    PDMLog(zevozo::kLogWarn, "Asset", "Could not initialize the asset xml.");
    return false;
  }
  std::string text;
  // The order sets the precedence: a relative URL wins over the absolute ones, and type2 wins over
  // type1. The first match ends the search.
  if (xml.stringValueForXQuery("//asset/validation_data_rel_url", text)) {
    validationUrl_ = assetBaseUrl_ + text;
  } else if (xml.stringValueForXQuery("/asset/validation_urls/type2", text)) {
    PDMLog(zevozo::kLogInfo, "Asset", "Using Type2 validation URL");
    validationUrl_ = text;
  } else if (xml.stringValueForXQuery("/asset/validation_urls/type1", text)) {
    PDMLog(zevozo::kLogInfo, "Asset", "Using Type1 validation URL");
    validationUrl_ = text;
  } else if (xml.stringValueForXQuery("//asset/validation_data", text)) {
    validationUrl_ = text;
  } else {
    PDMLog(zevozo::kLogWarn, "Asset",
           "Neither relative nor absolute Validation data not found for asset.");
    return false;
  }
  if (xml.stringValueForXQuery("//asset/asset_rel_path", text)) {
    assetPath_ = assetBaseUrl_ + text;
  } else if (xml.stringValueForXQuery("//asset/asset_path", text)) {
    // Only this absolute form goes through the rewrite; a relative path keeps the base URL as it
    // was given.
    assetPath_ = rewriteAssetUrl(text);
  } else {
    PDMLog(zevozo::kLogWarn, "Asset",
           "Neither relative nor absolute Asset path not found for asset.");
    return false;
  }
  if (!xml.stringValueForXQuery("//asset/sequence_no", text)) {
    PDMLog(zevozo::kLogWarn, "Asset", "Sequence number is not found or is invalid");
    return false;
  }
  const long sequence = std::strtol(text.c_str(), nullptr, 10);
  // Text that does not start with a number converts to 0 and is refused here, and the upper bound
  // keeps the later cast to int32_t from changing the value.
  if (sequence <= 0 || sequence > INT32_MAX) {
    PDMLog(zevozo::kLogWarn, "Asset", "Sequence number (%s) is invalid", text.c_str());
    return false;
  }
  if (!xml.stringValueForXQuery("//asset/asset_size", text)) {
    PDMLog(zevozo::kLogWarn, "Asset", "Asset size not specified for asset");
    return false;
  }
  // A size past what the conversion can hold comes back as its maximum: it is
  // no size at all.
  errno = 0;
  const long long size = std::strtoll(text.c_str(), nullptr, 10);
  if (size <= 0 || errno == ERANGE) {
    PDMLog(zevozo::kLogWarn, "Asset", "Specified asset size (%s) is invalid", text.c_str());
    return false;
  }
  std::map<int32_t, std::unique_ptr<ActionBase>> actions;
  int count = 0;
  zevozo::CDNodeList list = xml.getNodeListForXQuery("//asset/actions/action", &count);
  for (int i = 0; i < count; ++i) {
    std::string actionXml;
    std::unique_ptr<ActionBase> action;
    if (xml.getNodeXMLStringOfNode(xml.getNodeAtIndexFromNodeList(list, i), actionXml)) {
      action = actionFactory_.createAction(actionXml);
    }
    // One action that cannot be created fails the whole asset, while an asset with no actions at
    // all is accepted.
    if (!action) {
      PDMLog(zevozo::kLogWarn, "Asset", "Actions specified for asset are invalid");
      return false;
    }
    const int32_t number = action->getSequenceNumber();
    // The map's key order is the run order, whatever the order in the XML; of two actions with the
    // same number the later one replaces the earlier.
    actions[number] = std::move(action);
  }
  sequenceNumber_ = static_cast<int32_t>(sequence);
  assetSize_ = static_cast<uint64_t>(size);
  actions_ = std::move(actions);
  // The old position_ belonged to the map just replaced, so the next executeActions has to start
  // again from begin().
  running_ = false;
  return true;
}

void AssetBase::setPaths(const std::string& localFilePath, const std::string& extractionDestination) {
  localFilePath_ = localFilePath;
  extractionDestination_ = extractionDestination;
}

int32_t AssetBase::executeActions(int32_t& kind, const void*& result) {
  if (!running_) {
    position_ = actions_.begin();
    running_ = true;
  }
  while (position_ != actions_.end()) {
    ActionBase* action = position_->second.get();
    const int32_t r = action->execute(this);
    kind = action->kind();
    // position_ stays on the pending action, so the next call executes that same action again.
    if (r == ACTION_PENDING) return ACTION_PENDING;
    if (r == ACTION_FAILED) {
      result = action->getResult();
      // After a failure the next call starts over at the first action. After full success running_
      // stays true with position_ at the end, so a further call runs nothing and returns
      // ACTION_DONE.
      running_ = false;
      return ACTION_FAILED;
    }
    if (r == ACTION_DONE) result = action->getResult();
    ++position_;
  }
  return ACTION_DONE;
}

}  // namespace zzpackages
