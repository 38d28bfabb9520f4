#include "ui/WebLoadErrors.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace zzui {

WebLoadError MapWebLoadError(GQuark domain, int code) {
  WebLoadError e;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        e = {1, -1004};
        break;
      case G_IO_ERROR_TIMED_OUT:
        e.code = -1001;
        break;
      case G_IO_ERROR_CANCELLED:
        // The network layer dropped the request underneath the engine (its
        // session was reset, as a change of proxy settings does): unlike the
        // engine's own cancel of a load for a newer one, nothing replaces
        // the load. The page lost its connection; it was not cancelled.
        e.code = -1005;
        break;
      case G_IO_ERROR_NOT_FOUND:
        e.code = -1100;
        break;
      default:
        break;
    }
  } else if (domain == G_RESOLVER_ERROR) {
    e.code = -1003;
  } else if (domain == G_TLS_ERROR) {
    e.code = -1202;
  } else if (domain == WEBKIT_NETWORK_ERROR) {
    switch (code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        e.code = -999;
        e.givenUp = true;
        break;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        e.code = -1100;
        break;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        e.code = -1002;
        break;
      default:
        break;
    }
  } else if (domain == WEBKIT_POLICY_ERROR &&
             code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    // The view stopped the load: a navigation it does not allow, or an
    // answer it will not show.
    e.code = -999;
  }
  return e;
}

}  // namespace zzui
