/*
 * Replaces Xlib's handler for a lost server connection with one that logs, reports on stderr,
 * removes the run's leftovers and exits, provided the default display is an X11 one.
 */
#include "ui/DisplayLoss.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>

#include "core/LogLevel.h"
#include "core/RunLeftovers.h"
#include "core/ZevozoLog.h"

namespace zzui {

namespace {

// Xlib ends the process itself when this returns: it never does.
int displayLossEndsTheRun(Display*) {
  AppLog(zevozo::kLogError, "Main",
         "The connection to the display was lost: the installer window cannot go on. Quitting "
         "with %d.",
         kDisplayLostExitStatus);
  std::fprintf(stderr, "The connection to the display was lost: quitting.\n");
  std::fflush(stderr);
  // Has to come before _exit, which runs no exit handlers or destructors that could do this later.
  zevozo::RemoveRunLeftovers();
  ::_exit(kDisplayLostExitStatus);
}

}  // namespace

void EndTheRunWhenTheDisplayGoes() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(displayLossEndsTheRun);
}

}  // namespace zzui
