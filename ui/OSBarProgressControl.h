#pragma once
// The progress shown beside the window while the installer works. Linux has
// no dock tile: the bar is drawn across the bottom of the window's icon, so
// the task switcher and the panel show how far the install is.
//
// OSBarProgressControl(max) keeps the maximum (100 in the installer). Once
// given its window (setWindow, main thread), setProgress(v) redraws the icon:
// the application icon (or a plain tile without one) with a 10-point bar,
// green for floor(v / max * width) points and black for the rest; v = 0 shows
// the plain icon. setProgress may be called from any thread; it waits for the
// main thread only when there is something to draw (a window, and a value
// other than the one drawn): otherwise it only keeps the value.

#include <cstdint>
#include <mutex>

typedef struct _cairo cairo_t;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace zzui {

// The green part of a bar `width` points wide: floor(value / max * width),
// within 0..width; 0 for a zero maximum.
int ProgressFillWidth(uint64_t value, uint64_t maximum, int width);

// Fills (0, 0, width, height) of `cr`: green from the left for the fill width,
// black for the rest.
void DrawProgressBar(cairo_t* cr, int width, int height, uint64_t value, uint64_t maximum);

class OSBarProgressControl {
 public:
  static constexpr int kIconSize = 128;
  static constexpr int kBarHeight = 10;

  explicit OSBarProgressControl(uint64_t maximum);
  ~OSBarProgressControl();
  OSBarProgressControl(const OSBarProgressControl&) = delete;
  OSBarProgressControl& operator=(const OSBarProgressControl&) = delete;

  // Main thread. The window whose icon shows the progress, and the plain
  // icon (a new reference is taken; null: a plain tile).
  void setWindow(GtkWindow* window, GdkPixbuf* icon);
  void setProgress(uint64_t value);
  uint64_t progress() const;

  // Main thread: the icon for a value, a new pixbuf the caller unrefs.
  GdkPixbuf* renderIcon(uint64_t value) const;

 private:
  void apply(uint64_t value);

  const uint64_t maximum_;
  mutable std::mutex mutex_;
  uint64_t value_ = 0;
  GtkWindow* window_ = nullptr;  // weak: cleared when the window goes
  GdkPixbuf* icon_ = nullptr;    // one reference
};

// Enables or greys out the window's close button; while it is disabled a
// close request is refused (window managers may still show the button).
void setWindowCloseButtonEnabled(GtkWindow* window, bool enabled);

}  // namespace zzui
