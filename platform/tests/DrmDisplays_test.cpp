// Cards and connected displays from a DRM class folder laid out as sysfs does.

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/DrmDisplays.h"
#include "platform/PlistReader.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzplatform::DrmCard;
using zzplatform::PlistValue;

// Fixture that builds a fake DRM class folder under drm/ in a temporary root. The readers take the
// folder as an argument, so a test calls the helpers first and then passes root_ / "drm".
class DrmDisplaysTest : public ::testing::Test {
 protected:
  // Adds one card folder. The driver is known only by the last part of the link's target, which
  // need not exist because symlink() does not check it. An empty driver or vram leaves that entry
  // out, which stands for a card that does not report it. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void card(const std::string& name, const std::string& driver, const std::string& vram = "") {
    root_.mkdirs("drm/" + name + "/device");
    if (!driver.empty()) {
      ASSERT_EQ(symlink(("../../../bus/pci/drivers/" + driver).c_str(),
                        (root_ / ("drm/" + name + "/device/driver")).c_str()),
                0);
    }
    if (!vram.empty()) root_.write("drm/" + name + "/device/mem_info_vram_total", vram + "\n");
  }
  // Adds a connector, whose name must carry its card's name in front, as in card2-DP-1. The modes
  // text is written as given, so callers supply the line ends.
  void connector(const std::string& name, const std::string& status, const std::string& modes) {
    root_.write("drm/" + name + "/status", status + "\n");
    root_.write("drm/" + name + "/modes", modes);
  }
  zztest::TempRoot root_{false};
};

// Covers ordering, filtering and the report in one layout, first as structs and then as the plist
// built from the same folder.
TEST_F(DrmDisplaysTest, CardsInNumberOrderWithTheirConnectedDisplays) {
  // Plain text order would put card10 before card2, since '1' sorts before '2'. The expected order
  // below holds only if the numbers are compared.
  card("card10", "i915");
  card("card2", "amdgpu", "8589934592");
  connector("card2-HDMI-A-1", "connected", "1920x1080\n1280x720\n");
  connector("card2-DP-1", "connected", "2560x1440\n");
  connector("card2-DP-2", "disconnected", "");
  // A connected display without modes still counts; it just has an empty preferred mode.
  connector("card2-eDP-1", "connected", "");
  // Only the status "connected" counts, so this one is dropped although it lists a mode.
  connector("card10-VGA-1", "unknown", "1024x768\n");
  // Neither a render node nor a plain file may turn up as a card, hence the count of 2 below.
  root_.mkdirs("drm/renderD128");
  root_.write("drm/version", "drm 1.1.0 20060810\n");

  std::vector<DrmCard> cards;
  ASSERT_EQ(zzplatform::ReadDrmCards(root_ / "drm", &cards), 0);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].name, "card2");
  EXPECT_EQ(cards[0].driver, "amdgpu");
  EXPECT_EQ(cards[0].vramBytes, 8589934592ull);
  ASSERT_EQ(cards[0].connected.size(), 3u);
  EXPECT_EQ(cards[0].connected[0].name, "DP-1");
  // The preferred mode is the first line of modes: card2-HDMI-A-1 lists 1920x1080 before 1280x720
  // and gives 1920x1080.
  EXPECT_EQ(cards[0].connected[0].preferredMode, "2560x1440");
  EXPECT_EQ(cards[0].connected[1].name, "HDMI-A-1");
  EXPECT_EQ(cards[0].connected[1].preferredMode, "1920x1080");
  // Displays come in byte order of their names, without the card prefix; lower-case eDP-1
  // therefore follows HDMI-A-1.
  EXPECT_EQ(cards[0].connected[2].name, "eDP-1");
  EXPECT_EQ(cards[0].connected[2].preferredMode, "");
  EXPECT_EQ(cards[1].name, "card10");
  EXPECT_EQ(cards[1].driver, "i915");
  EXPECT_EQ(cards[1].vramBytes, 0u);
  EXPECT_TRUE(cards[1].connected.empty());

  // The report: one card dict each, display keys only for what is known.
  std::string xml;
  ASSERT_EQ(zzplatform::ReadDisplaysPlist(&xml, root_ / "drm"), 0);
  PlistValue report;
  ASSERT_TRUE(zzplatform::ParsePlist(xml, &report));
  ASSERT_EQ(report.kind, PlistValue::kArray);
  ASSERT_EQ(report.array.size(), 1u);
  const PlistValue* items = report.array[0].find("_items");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->array.size(), 2u);
  const PlistValue& amd = items->array[0];
  EXPECT_EQ(amd.getString("sppci_model"), "amdgpu");
  // 8589934592 bytes / 1048576 = 8192 MB.
  EXPECT_EQ(amd.getString("spdisplays_vram"), "8192 MB");
  const PlistValue* displays = amd.find("spdisplays_ndrvs");
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->array.size(), 3u);
  EXPECT_EQ(displays->array[0].getString("_spdisplays_resolution"), "2560 x 1440");
  EXPECT_EQ(displays->array[1].getString("_spdisplays_resolution"), "1920 x 1080");
  EXPECT_EQ(displays->array[2].find("_spdisplays_resolution"), nullptr);
  for (const PlistValue& d : displays->array) EXPECT_EQ(d.find("spdisplays_main"), nullptr);
  const PlistValue& intel = items->array[1];
  EXPECT_EQ(intel.getString("sppci_model"), "i915");
  // Zero VRAM and an empty display list leave their keys out rather than writing 0 or an empty
  // array.
  EXPECT_EQ(intel.find("spdisplays_vram"), nullptr);
  EXPECT_EQ(intel.find("spdisplays_ndrvs"), nullptr);
}

// A missing class folder is success with no cards, not an error, and the report keeps its outer
// shape so that readers can still walk it.
TEST_F(DrmDisplaysTest, NoDrmFolderGivesAnEmptyList) {
  std::vector<DrmCard> cards;
  EXPECT_EQ(zzplatform::ReadDrmCards(root_ / "missing", &cards), 0);
  EXPECT_TRUE(cards.empty());
  std::string xml;
  ASSERT_EQ(zzplatform::ReadDisplaysPlist(&xml, root_ / "missing"), 0);
  PlistValue report;
  ASSERT_TRUE(zzplatform::ParsePlist(xml, &report));
  ASSERT_EQ(report.array.size(), 1u);
  const PlistValue* items = report.array[0].find("_items");
  ASSERT_TRUE(items);
  EXPECT_EQ(items->kind, PlistValue::kArray);
  EXPECT_TRUE(items->array.empty());

  // A card without a driver link is still a card.
  card("card0", "");
  // The i suffix stays out of the reported resolution: 1024x768i becomes 1024 x 768.
  connector("card0-Virtual-1", "connected", "1024x768i\n");
  ASSERT_EQ(zzplatform::ReadDrmCards(root_ / "drm", &cards), 0);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].driver, "");
  // Builds the report straight from the list. The PlistValue still holds the earlier report, so
  // this relies on ParsePlist replacing the old content, not adding to it.
  ASSERT_TRUE(zzplatform::ParsePlist(zzplatform::DisplaysPlistFromCards(cards), &report));
  const PlistValue& gpu = report.array[0].find("_items")->array[0];
  EXPECT_EQ(gpu.find("sppci_model"), nullptr);
  EXPECT_EQ(gpu.find("spdisplays_ndrvs")->array[0].getString("_spdisplays_resolution"),
            "1024 x 768");
}

}  // namespace
