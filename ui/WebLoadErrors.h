#pragma once
// How a failed load is reported to the web view's callbacks: the engine's
// error (a GLib error domain and code) becomes a load kind and a code of the
// host's table (HtmlViewInitData.h). Pure; no display needed.

#include <glib.h>

namespace zzui {

struct WebLoadError {
  int kind = 2;    // 1: the host could not be connected to; 2: anything else
  int code = -1;   // -999 cancelled, -1004 cannot connect, -1005 connection lost, ...
  // The engine gave the load up itself, for the newer one that took its
  // place (the installer's or the page's own): nothing failed. The other
  // cancel is the view's: it stopped the load because it will not show the
  // answer (a download, a type it cannot show, no content), and nothing
  // follows it.
  bool givenUp = false;
  bool cancelled() const { return code == -999; }
};

WebLoadError MapWebLoadError(GQuark domain, int code);

}  // namespace zzui
