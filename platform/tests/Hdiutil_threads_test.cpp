// Runs the zz-hdiutil program itself, as the testbed and people do.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/AttachRecordStore.h"
#include "platform/DiskImageWriter.h"
#include "platform/HdiutilCommand.h"
#include "platform/PlistReader.h"
#include "platform/ToolRunner.h"
#include "platform/tests/support/ScratchRoot.h"
#include "testbed/TestPaths.h"

namespace {

using namespace zzplatform;
using zzplatform::testing::ScratchRoot;
namespace fs = std::filesystem;

// Runs the built zz-hdiutil binary as a separate process through RunTool and checks its exit
// status, its output and the files it leaves. Images are written with DiskImageWriter into a
// ScratchRoot and mounted at folders below it. One test follows an image through attach, info and
// detach; the other attaches four images from four threads, then reads the records in this process
// with ListAttachedImages.
std::string tool() {
  return zztestbed::BinaryDir() + "/platform/zz-hdiutil";
}

// Returns a value, so a fatal ASSERT_ would not compile here; a failed write is recorded and the
// path is returned all the same.
std::string image(const ScratchRoot& root, const std::string& name) {
  DiskImageWriter w;
  w.addFile("hello.txt", "hello from " + name);
  w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
  const std::string path = root / name;
  EXPECT_TRUE(w.writeTo(path));
  return path;
}

TEST(HdiutilProgramTest, AttachInfoDetach) {
  ScratchRoot root;
  const std::string img = image(root, "a.dmg"), mp = root / "Volumes/A";
  ToolResult r;
  ASSERT_EQ(RunTool({tool(), "attach", img, "-readonly", "-quiet", "-mountpoint", mp}, &r),
            kToolRunOk);
  ASSERT_EQ(r.exitStatus, 0) << r.errors;
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/hello.txt"), "hello from a.dmg");

  ASSERT_EQ(RunTool({tool(), "info", "-plist"}, &r), kToolRunOk);
  ASSERT_EQ(r.exitStatus, 0);
  PlistValue plist;
  ASSERT_TRUE(ParsePlist(r.output, &plist));
  // Fatal, because the next line reads element 0.
  ASSERT_EQ(plist.find("images")->array.size(), 1u);
  EXPECT_EQ(plist.find("images")->array[0].getString("image-path"), img);

  // An image already attached is refused at a second mount point. RunTool still returns
  // kToolRunOk, as the program did run; the refusal is in its exit status.
  ASSERT_EQ(RunTool({tool(), "attach", img, "-mountpoint", root / "other"}, &r), kToolRunOk);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.errors.find("hdiutil: attach failed"), std::string::npos);

  ASSERT_EQ(RunTool({tool(), "detach", mp, "-quiet"}, &r), kToolRunOk);
  EXPECT_EQ(r.exitStatus, 0) << r.errors;
  EXPECT_FALSE(fs::exists(mp));
}

// Attach calls in several processes at once must not lose each other's records.
TEST(HdiutilProgramTest, ConcurrentAttachesAreAllRecorded) {
  ScratchRoot root;
  constexpr int kCount = 4;
  std::vector<std::string> images;
  for (int i = 0; i < kCount; ++i)
    images.push_back(image(root, "img" + std::to_string(i) + ".dmg"));
  const std::string program = tool();
  // Starts at -1, so a thread whose RunTool fails cannot pass for exit status 0. Each thread
  // writes its own element, so no lock is needed.
  std::vector<int> status(kCount, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      ToolResult r;
      if (RunTool({program, "attach", images[static_cast<size_t>(i)], "-quiet", "-mountpoint",
                   root / ("m" + std::to_string(i))},
                  &r) == kToolRunOk)
        status[static_cast<size_t>(i)] = r.exitStatus;
    });
  }
  // The threads hold references to these locals and write status, so they must end before it is
  // read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(status, std::vector<int>(kCount, 0));
  std::vector<AttachedImage> list;
  ASSERT_EQ(ListAttachedImages(&list), kDiskImageOk);
  ASSERT_EQ(list.size(), static_cast<size_t>(kCount));
  // A set drops duplicates: two images given the same device would leave 3 entries instead of 4.
  std::set<std::string> devs;
  for (const auto& a : list) devs.insert(a.devEntry);
  EXPECT_EQ(devs.size(), static_cast<size_t>(kCount));
}

}  // namespace
