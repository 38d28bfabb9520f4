// The stand-in for the maker's helper application (RuvodiU), started by the
// client library's command channel as
//   ruvodiu_helper --caller=<name> --<mode> --filepath=<command file>
// It reads the command file (XML) and deletes it at once (it carries tokens
// and passwords), then:
//   getitemfromstorage / savetostorage / deleteitemfromstorage: the item in
//     the user's item store (platform/ItemStore.h), answered on standard
//     output as "<status>@KeyChainSeparator@<data>" (status 0, 8 no item,
//     9 access denied, 3 unreadable item, 1 other);
//   updateidentity / signout: "SIGNIN" / "SIGNOUT" into the console user's
//     "Application Support/Zaruz/.varnosessionnotice";
//   proxycredentials: the pair into the item store ("RuvodiProxy").
// Each command is appended to "journal" beside the program: the mode, the
// caller and the SHA-256 of each value, never a value. A "scenario" file
// beside it changes the run: "crash" (dies by SIGSEGV after reading), "hang"
// (waits to be killed), "answer" (prints the rest of the file instead).

#include <signal.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "platform/AesGcm.h"
#include "platform/FolderMap.h"
#include "platform/ItemStore.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"
#include "platform/HexText.h"
#include "testbed/RecordLine.h"

namespace {

std::string option(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name.c_str(), name.size()) == 0) return argv[i] + name.size();
  return {};
}

int storageStatus(int rc) {
  switch (rc) {
    case 0: return 0;
    case ENOENT: return 8;
    case EACCES:
    case EPERM: return 9;
    case EBADMSG: return 3;
    default: return 1;
  }
}

void collect(const tinyxml2::XMLElement* e, std::map<std::string, std::string>* values) {
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (c->FirstChildElement()) {
      collect(c, values);
    } else {
      (*values)[c->Name()] = c->GetText() ? c->GetText() : "";
    }
  }
}

int writeNotice(const std::string& text) {
  zzplatform::UserInfo user;
  if (!zzplatform::FolderMap::HomeUser(&user)) return 1;
  std::string folder = user.home + "/Library/Application Support/Zaruz";
  if (zzplatform::MakeOwnedFolders(folder, {user.uid, user.gid}, 0700) != 0) return 1;
  std::ofstream(folder + "/.varnosessionnotice", std::ios::trunc) << text;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = zzplatform::RealPathOf(argv[0]);
  std::string dir = zzplatform::ParentPathOf(self);
  std::string caller = option(argc, argv, "--caller=");
  std::string file = option(argc, argv, "--filepath=");

  tinyxml2::XMLDocument doc;
  bool loaded = !file.empty() && doc.LoadFile(file.c_str()) == tinyxml2::XML_SUCCESS;
  if (!file.empty()) ::unlink(file.c_str());
  if (!loaded || !doc.RootElement()) return 2;
  std::map<std::string, std::string> values;
  collect(doc.RootElement(), &values);
  std::string mode = values["mode"];

  std::ostringstream line;
  line << mode << " caller=" << caller;
  for (const auto& [key, value] : values)
    if (key != "mode" && key != "source") line << " " << key << "=" << zzplatform::LowerHex(zzplatform::Sha256Bytes(value));
  line << "\n";
  const std::string entry = line.str();
  recordText((dir + "/journal").c_str(), entry.data(), entry.size());

  std::ifstream scenarioFile(dir + "/scenario");
  std::string scenario;
  std::getline(scenarioFile, scenario);
  if (scenario == "crash") {
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (scenario == "hang") {
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
    return 0;
  }
  if (scenario == "answer") {
    std::string rest((std::istreambuf_iterator<char>(scenarioFile)), std::istreambuf_iterator<char>());
    std::fputs(rest.c_str(), stdout);
    return 0;
  }

  if (mode == "updateidentity") return writeNotice("SIGNIN");
  if (mode == "signout") return writeNotice("SIGNOUT");

  std::unique_ptr<zzplatform::ItemStore> store;
  int rc = zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store);
  std::string data;
  if (rc == 0) {
    if (mode == "proxycredentials") {
      for (const char* key : {"proxyusername", "proxypassword"}) {
        rc = store->Create("RuvodiProxy", key, values[key]);
        if (rc == EEXIST) rc = store->Update("RuvodiProxy", key, values[key]);
      }
      return rc == 0 ? 0 : 1;
    }
    const std::string& service = values["resourcename"];
    const std::string& account = values["key"];
    if (mode == "getitemfromstorage") {
      rc = store->Find(service, account, &data);
    } else if (mode == "savetostorage") {
      rc = store->Create(service, account, values["data"]);
      if (rc == EEXIST) rc = store->Update(service, account, values["data"]);
    } else if (mode == "deleteitemfromstorage") {
      rc = store->Delete(service, account);
    } else {
      return 2;
    }
  }
  std::printf("%d@KeyChainSeparator@%s", storageStatus(rc), data.c_str());
  return 0;
}
