#include "platform/DiskImageReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/DiskImageFormat.h"
#include "platform/DiskImageWriter.h"
#include "platform/tests/support/ScratchRoot.h"

namespace {

using namespace zzplatform;
using zzplatform::testing::ScratchRoot;

// A FIFO has no writer here: a blocking open would wait for ever.
TEST(DiskImageReaderTest, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedOn) {
  ScratchRoot dir;
  const std::string fifo = dir / "image.dmg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DiskImageReader reader;
  EXPECT_EQ(reader.open(fifo), kDiskImageIoError);
  EXPECT_EQ(reader.open(dir.path()), kDiskImageIoError);
  EXPECT_EQ(reader.open("/dev/null"), kDiskImageIoError);

  // A real image still opens, and reads with the blocking mode restored.
  DiskImageWriter w;
  w.addFile("a.txt", "a");
  w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
  const std::string image = dir / "real.dmg";
  ASSERT_TRUE(w.writeTo(image));
  ASSERT_EQ(reader.open(image), kDiskImageOk);
  std::string xml;
  ASSERT_EQ(reader.readPropertyList(&xml), kDiskImageOk);
  EXPECT_EQ(xml, "<plist version=\"1.0\"><dict/></plist>");
}

}  // namespace
