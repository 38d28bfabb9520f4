/*
 * Draws install progress into the window's icon and guards the window's close button. A new value
 * is kept under the mutex and, when a redraw is due, handed to the display thread, where apply
 * renders a fresh icon and sets it on the window. The mutex covers the value, window and icon
 * fields but is released before drawing or waiting, because the drawing code takes it again.
 */
#include "ui/OSBarProgressControl.h"

#include <gtk/gtk.h>

#include <cmath>

#include "ui/DisplayToolkit.h"

namespace zzui {

namespace {

constexpr const char* kCloseDisabledKey = "zz-close-disabled";

gboolean refuseCloseWhileDisabled(GtkWidget* window, GdkEvent*, gpointer) {
  // TRUE stops GTK's default handling of the close request, which would destroy the window.
  return g_object_get_data(G_OBJECT(window), kCloseDisabledKey) ? TRUE : FALSE;
}

}  // namespace

int ProgressFillWidth(uint64_t value, uint64_t maximum, int width) {
  if (maximum == 0 || width <= 0) return 0;
  // 33 of 100 on 128 points gives 42.24, so 42 are green; a value above the maximum is cut to the
  // full width below.
  const double fill =
      std::floor(static_cast<double>(value) / static_cast<double>(maximum) * width);
  if (fill <= 0) return 0;
  return fill >= width ? width : static_cast<int>(fill);
}

void DrawProgressBar(cairo_t* cr, int width, int height, uint64_t value, uint64_t maximum) {
  const int green = ProgressFillWidth(value, maximum, width);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.0, 0.8, 0.0);
  cairo_rectangle(cr, 0, 0, green, height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
  cairo_rectangle(cr, green, 0, width - green, height);
  cairo_fill(cr);
  cairo_restore(cr);
}

OSBarProgressControl::OSBarProgressControl(uint64_t maximum) : maximum_(maximum) {}

OSBarProgressControl::~OSBarProgressControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The registration holds the address of window_, so it must go before this object does, or
  // GObject would later write null into freed memory.
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  if (icon_) g_object_unref(icon_);
}

void OSBarProgressControl::setWindow(GtkWindow* window, GdkPixbuf* icon) {
  uint64_t value = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (window_) {
      // The old window must stop tracking window_ before the field is reused; otherwise its end
      // would clear the pointer to the new one.
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    window_ = window;
    if (window_) g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    if (icon_) g_object_unref(icon_);
    icon_ = icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr;
    value = value_;
  }
  // Called after the lock is released, since apply locks the same non-recursive mutex. It shows
  // progress that was kept before there was a window.
  apply(value);
}

uint64_t OSBarProgressControl::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

void OSBarProgressControl::setProgress(uint64_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a window, or with the value already drawn, there is nothing
    // for the main thread to do: the caller does not wait for it.
    const bool unchanged = value == value_;
    value_ = value;
    if (!window_ || unchanged) return;
  }
  // Waiting with the mutex held would deadlock, as apply needs it on the display thread.
  RunOnDisplayThreadAndWait([this, value] { apply(value); });
}

GdkPixbuf* OSBarProgressControl::renderIcon(uint64_t value) const {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  GdkPixbuf* icon = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An extra reference keeps the icon alive while it is scaled outside the lock.
    if (icon_) icon = GDK_PIXBUF(g_object_ref(icon_));
  }
  if (icon) {
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(icon, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
    cairo_paint(cr);
    g_object_unref(scaled);
    g_object_unref(icon);
  } else {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_paint(cr);
  }
  if (value != 0) {
    // Moves the origin down to 118, so the 10-point bar ends at the icon's lower edge of 128.
    cairo_translate(cr, 0, kIconSize - kBarHeight);
    DrawProgressBar(cr, kIconSize, kBarHeight, value, maximum_);
  }
  cairo_destroy(cr);
  GdkPixbuf* out = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize);
  cairo_surface_destroy(surface);
  return out;
}

void OSBarProgressControl::apply(uint64_t value) {
  GtkWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window = window_;
  }
  if (!window) return;
  GdkPixbuf* icon = renderIcon(value);
  gtk_window_set_icon(window, icon);
  // The window holds its own reference to the icon, so the one from renderIcon is dropped here.
  g_object_unref(icon);
}

void setWindowCloseButtonEnabled(GtkWindow* window, bool enabled) {
  if (!window) return;
  // The mark on the window keeps repeated calls from connecting the handler more than once.
  if (!g_object_get_data(G_OBJECT(window), "zz-close-guard")) {
    g_signal_connect(window, "delete-event", G_CALLBACK(refuseCloseWhileDisabled), nullptr);
    g_object_set_data(G_OBJECT(window), "zz-close-guard", GINT_TO_POINTER(1));
  }
  // The handler reads this flag at each close request, so switching it needs no reconnecting.
  g_object_set_data(G_OBJECT(window), kCloseDisabledKey, enabled ? nullptr : GINT_TO_POINTER(1));
  gtk_window_set_deletable(window, enabled ? TRUE : FALSE);
}

}  // namespace zzui
