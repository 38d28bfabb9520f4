// The progress drawn on the window's icon and the close-button switch, on a
// real display (run under Xvfb).

#include "ui/OSBarProgressControl.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/DisplayToolkit.h"

namespace {

// Draws progress onto icons and reads single pixels back to see where the green part of the bar
// ends, then tries the switch that disables a window's close button. The suite starts the display
// toolkit once, on the thread that runs the tests, which is thereby the main thread. Progress set
// from a worker is drawn by that thread, so a test either turns the main loop until the worker is
// done or shows that no turn was needed.
struct Rgb {
  int r, g, b;
};

// Rows may be padded, so the offset goes by the rowstride and not by width times channels. The
// point must lie inside the image, as nothing here checks it.
Rgb pixel(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  return {p[0], p[1], p[2]};
}

class OSBarProgressControlGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }
};

TEST_F(OSBarProgressControlGuiTest, HalfTheBarIsGreenTheRestBlack) {
  zzui::OSBarProgressControl bar(100);
  GdkPixbuf* icon = bar.renderIcon(50);
  const int size = zzui::OSBarProgressControl::kIconSize;
  // The bar runs along the bottom edge; this is the row at half its height.
  const int y = size - zzui::OSBarProgressControl::kBarHeight / 2;
  const Rgb left = pixel(icon, 10, y);
  const Rgb right = pixel(icon, size - 10, y);
  EXPECT_GT(left.g, 150);
  EXPECT_LT(left.r, 50);
  EXPECT_LT(right.r + right.g + right.b, 30);
  // At 50 of 100 the green ends between columns 63 and 64, the middle of a 128-pixel width. These
  // columns are fixed numbers and do not follow kIconSize.
  const Rgb boundaryGreen = pixel(icon, 63, y);
  const Rgb boundaryBlack = pixel(icon, 64, y);
  EXPECT_GT(boundaryGreen.g, 150);
  EXPECT_LT(boundaryBlack.g, 30);
  g_object_unref(icon);

  // No progress: the plain icon, no bar.
  GdkPixbuf* plain = bar.renderIcon(0);
  // The same spot was black with the bar drawn; here the icon's own colour shows.
  const Rgb noBar = pixel(plain, size - 10, y);
  EXPECT_GT(noBar.r, 150);
  g_object_unref(plain);
}

TEST_F(OSBarProgressControlGuiTest, ProgressFromAnotherThreadReachesTheWindowIcon) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  zzui::OSBarProgressControl bar(100);
  bar.setWindow(GTK_WINDOW(window), nullptr);
  std::atomic<bool> done{false};
  // done is set only after setProgress returns, so the loop below keeps serving the main context
  // for as long as the worker may wait.
  std::thread worker([&bar, &done] {
    bar.setProgress(75);
    done = true;
  });
  // The worker waits for the main thread, which runs its task here.
  while (!done) g_main_context_iteration(nullptr, FALSE);
  worker.join();
  // The window keeps ownership of this icon, so it is not unreferenced, unlike the ones from
  // renderIcon.
  GdkPixbuf* shown = gtk_window_get_icon(GTK_WINDOW(window));
  const int size = zzui::OSBarProgressControl::kIconSize;
  EXPECT_GT(pixel(shown, size * 70 / 100, size - 5).g, 150);
  EXPECT_LT(pixel(shown, size * 80 / 100, size - 5).g, 30);
  gtk_widget_destroy(window);
}

TEST_F(OSBarProgressControlGuiTest, NothingToDrawNeverWaitsForTheMainThread) {
  // The main loop is not run in this test: a wait for it would never end.
  zzui::OSBarProgressControl bar(100);
  // join blocks the main thread, so a setProgress that waited for it would hang here.
  std::thread([&bar] { bar.setProgress(40); }).join();
  EXPECT_EQ(bar.progress(), 40u);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bar.setWindow(GTK_WINDOW(window), nullptr);  // draws 40 at once (main thread)
  // 40 is already drawn, so the repeated value must return without the main thread.
  std::thread([&bar] { bar.setProgress(40); }).join();
  const int size = zzui::OSBarProgressControl::kIconSize;
  GdkPixbuf* shown = gtk_window_get_icon(GTK_WINDOW(window));
  ASSERT_NE(shown, nullptr);
  EXPECT_GT(pixel(shown, size * 35 / 100, size - 5).g, 150);
  EXPECT_LT(pixel(shown, size * 45 / 100, size - 5).g, 30);
  gtk_widget_destroy(window);
  // The window has gone: nothing to draw on any more.
  std::thread([&bar] { bar.setProgress(60); }).join();
  EXPECT_EQ(bar.progress(), 60u);
}

TEST_F(OSBarProgressControlGuiTest, ADisabledCloseButtonRefusesTheClose) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  zzui::setWindowCloseButtonEnabled(GTK_WINDOW(window), false);
  EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(window)));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  gboolean refused = FALSE;
  // Emitting the signal only asks the handlers. TRUE means the close is refused, and the window
  // stays alive either way until it is destroyed below.
  g_signal_emit_by_name(window, "delete-event", event, &refused);
  EXPECT_TRUE(refused);
  zzui::setWindowCloseButtonEnabled(GTK_WINDOW(window), true);
  EXPECT_TRUE(gtk_window_get_deletable(GTK_WINDOW(window)));
  // Starts from the opposite value, so the check passes only if the emission writes FALSE.
  refused = TRUE;
  g_signal_emit_by_name(window, "delete-event", event, &refused);
  EXPECT_FALSE(refused);
  gdk_event_free(event);
  gtk_widget_destroy(window);
}

}  // namespace
