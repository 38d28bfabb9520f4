// The parts of the web view host that need no display: the list of web views,
// the load error table, the progress fill.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "ui/HTMLViewProxyManager.h"
#include "ui/OSBarProgressControl.h"
#include "ui/WebLoadErrors.h"

namespace {

using zzui::HTMLViewProxyManager;

// The view list is static state shared by the whole process, so its test starts from no instance
// and must end with none. The error and progress tests keep no state: they run a table of rows
// through one function, with a trace that tells which row failed. These two integers are never
// read; their addresses serve as two distinct views.
int a;
int b;

TEST(HTMLViewProxyManagerTest, ListsEachViewOnceAndGoesWithTheLast) {
  EXPECT_FALSE(HTMLViewProxyManager::hasInstance());
  HTMLViewProxyManager::removeWebViewReference(&a);  // nothing to remove from
  HTMLViewProxyManager::addWebViewReference(&a);
  HTMLViewProxyManager::addWebViewReference(&a);
  HTMLViewProxyManager::addWebViewReference(&b);
  // Two adds of a and one of b count as 2, so a single removal of a is enough to drop it.
  EXPECT_EQ(HTMLViewProxyManager::webViewCount(), 2u);
  HTMLViewProxyManager::removeWebViewReference(&a);
  EXPECT_TRUE(HTMLViewProxyManager::hasInstance());
  HTMLViewProxyManager::removeWebViewReference(&b);
  EXPECT_FALSE(HTMLViewProxyManager::hasInstance());
  // Adding after the last removal must start a fresh list, with no entry left from the earlier
  // one.
  HTMLViewProxyManager::addWebViewReference(&a);
  EXPECT_EQ(HTMLViewProxyManager::webViewCount(), 1u);
  HTMLViewProxyManager::removeWebViewReference(&a);
}

TEST(WebLoadErrorsTest, EngineErrorsByKindAndCode) {
  struct Row {
    GQuark domain;
    int code;
    int kind;
    int mapped;
    bool givenUp = false;
  };
  // Similar causes differ by domain: a cancelled GIO call gives -1005, a cancelled WebKit load
  // -999 with givenUp, a policy interruption -999 without it. Domain 0 checks the fallback, kind 2
  // and -1.
  const Row rows[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 1, -1004},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 1, -1004},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 1, -1004},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 2, -1001},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 2, -1005},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 2, -1},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 2, -1003},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 2, -1202},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 2, -999, true},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, 2, -1002},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, 2, -1100},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 2, -999},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, 2, -1},
      {0, 0, 2, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.domain) + "/" + std::to_string(row.code));
    const zzui::WebLoadError e = zzui::MapWebLoadError(row.domain, row.code);
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.code, row.mapped);
    EXPECT_EQ(e.givenUp, row.givenUp);
  }
}

TEST(ProgressBarTest, FillWidthIsTheWholePointsOfTheShare) {
  struct Row {
    uint64_t value;
    uint64_t maximum;
    int width;
    int fill;
  };
  // Fractions are cut, not rounded: 42 of 100 over 128 is 53.76 and gives 53. A value of 250 stops
  // at the full 128, and a maximum of 0 gives 0.
  const Row rows[] = {
      {50, 100, 128, 64}, {0, 100, 128, 0},  {100, 100, 128, 128}, {42, 100, 128, 53},
      {1, 100, 128, 1},   {250, 100, 128, 128}, {5, 0, 128, 0},   {50, 100, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(zzui::ProgressFillWidth(row.value, row.maximum, row.width), row.fill);
  }
}

}  // namespace
