// The test hook library of the windowed installer (HTMLViewTester.so): a test
// run of the Install program loads it (see ViewMediatorUI), and through it a
// test drives the installer's own page the way a user would, from the outside.
//
// It connects to the Unix socket named by $ZZ_HTML_VIEW_TESTER_SOCKET and
// answers one line per request line, on the installer's main thread:
//   eval <script>   the script's result in the main view, as text ("" for
//                   undefined; line breaks become spaces)
//   shot <path>     a PNG of the window's content as the user sees it (the
//                   main view and, during the sign-in, the sign-in view below
//                   its strip) at <path>: "ok", or "failed: " and why
//   signin <script> the script's result in the sign-in view, as eval does;
//                   "" while no sign-in view is shown
//   close           the window's close button, as a user presses it: "ok"
//   icon            the progress drawn on the main window's icon: the green
//                   width and the width of its bottom row ("<green> <width>"),
//                   or "none" while the window has no icon
//   change <ms>     waits until the page changes (a node, an attribute or a
//                   text of its document), <ms> at most: "changed", or
//                   "quiet" when nothing did (also without a main view)
// The main view is found through the toolkit (the web view showing the
// installer's index.html), so the library needs nothing of the installer but
// its three entry points.

#include <cairo.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TesterState {
  int socket = -1;
  guint watch = 0;
  std::string pending;
};

TesterState* gTester = nullptr;

void testerReply(std::string line) {
  if (!gTester || gTester->socket < 0) return;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(gTester->socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void testerFindMainView(GtkWidget* widget, gpointer out) {
  auto** found = static_cast<WebKitWebView**>(out);
  if (*found) return;
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
    const std::string page = uri ? uri : "";
    const std::string suffix = "/resources/index.html";
    if (page.size() >= suffix.size() &&
        page.compare(page.size() - suffix.size(), suffix.size(), suffix) == 0) {
      *found = WEBKIT_WEB_VIEW(widget);
    }
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), testerFindMainView, out);
  }
}

WebKitWebView* testerMainView() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    testerFindMainView(GTK_WIDGET(w->data), &found);
  }
  g_list_free(windows);
  return found;
}

void testerEval(WebKitWebView* view, const std::string& script) {
  if (!view) {
    testerReply("");
    return;
  }
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value) {
          if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            gchar* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
          }
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        testerReply(text);
      },
      nullptr);
}

// The web views the user sees in the main view's window: the main view and
// its siblings that are shown (the sign-in view below the strip).
std::vector<WebKitWebView*> testerShownViews(WebKitWebView* main) {
  std::vector<WebKitWebView*> views{main};
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(main));
  if (!parent || !GTK_IS_CONTAINER(parent)) return views;
  GList* children = gtk_container_get_children(GTK_CONTAINER(parent));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* child = GTK_WIDGET(c->data);
    if (child != GTK_WIDGET(main) && WEBKIT_IS_WEB_VIEW(child) && gtk_widget_get_visible(child) &&
        gtk_widget_get_allocated_width(child) > 1 && gtk_widget_get_allocated_height(child) > 1) {
      views.push_back(WEBKIT_WEB_VIEW(child));
    }
  }
  g_list_free(children);
  return views;
}

WebKitWebView* testerSignInView() {
  WebKitWebView* main = testerMainView();
  if (!main) return nullptr;
  const std::vector<WebKitWebView*> views = testerShownViews(main);
  return views.size() > 1 ? views[1] : nullptr;
}

// One "shot": the snapshots of the shown views, each painted where it sits
// in the window's content (no canvas: the main view alone, written as it
// comes); written and answered once the last has come.
struct TesterShot {
  std::string path;
  cairo_surface_t* canvas = nullptr;
  int pending = 0;
  std::string failure;
};

void testerShotPart(TesterShot* shot, cairo_surface_t* part, int x, int y, const std::string& failure) {
  cairo_surface_t* picture = shot->canvas;
  if (!part) {
    if (shot->failure.empty()) shot->failure = failure;
  } else if (shot->canvas) {
    cairo_t* cr = cairo_create(shot->canvas);
    cairo_set_source_surface(cr, part, x, y);
    cairo_paint(cr);
    cairo_destroy(cr);
  } else {
    picture = part;
  }
  if (--shot->pending > 0) return;
  std::string answer = "ok";
  if (!shot->failure.empty()) {
    answer = "failed: " + shot->failure;
  } else if (picture) {
    cairo_surface_flush(picture);
    const cairo_status_t written = cairo_surface_write_to_png(picture, shot->path.c_str());
    if (written != CAIRO_STATUS_SUCCESS) answer = std::string("failed: ") + cairo_status_to_string(written);
  }
  if (shot->canvas) cairo_surface_destroy(shot->canvas);
  delete shot;
  testerReply(answer);
}

// The pages as the web processes last rendered them: a picture of the window
// itself could be taken before a page painted into it.
void testerShot(const std::string& path) {
  WebKitWebView* main = testerMainView();
  if (!main) {
    testerReply("failed: no main view");
    return;
  }
  const std::vector<WebKitWebView*> views = testerShownViews(main);
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(main));
  const bool composed = views.size() > 1 && parent;
  auto* shot = new TesterShot;
  shot->path = path;
  if (composed) {
    shot->canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(parent),
                                              gtk_widget_get_allocated_height(parent));
  }
  shot->pending = static_cast<int>(views.size());
  for (WebKitWebView* view : views) {
    int x = 0, y = 0;
    if (composed) gtk_widget_translate_coordinates(GTK_WIDGET(view), parent, 0, 0, &x, &y);
    struct Part {
      TesterShot* shot;
      int x, y;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Part> part(static_cast<Part*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          const std::string failure = error ? error->message : "no snapshot";
          if (error) g_error_free(error);
          testerShotPart(part->shot, surface, part->x, part->y, failure);
          if (surface) cairo_surface_destroy(surface);
        },
        new Part{shot, x, y});
  }
}

void testerClose() {
  WebKitWebView* view = testerMainView();
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (top && GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
  testerReply(top ? "ok" : "failed");
}

// The bar across the bottom of the window's icon: green from the left as far
// as the install has come.
void testerIcon() {
  WebKitWebView* view = testerMainView();
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GdkPixbuf* icon = top && GTK_IS_WINDOW(top) ? gtk_window_get_icon(GTK_WINDOW(top)) : nullptr;
  if (!icon || gdk_pixbuf_get_n_channels(icon) < 3 || gdk_pixbuf_get_height(icon) < 5) {
    testerReply("none");
    return;
  }
  const int width = gdk_pixbuf_get_width(icon);
  const guchar* row = gdk_pixbuf_get_pixels(icon) +
                      (gdk_pixbuf_get_height(icon) - 5) * gdk_pixbuf_get_rowstride(icon);
  const int channels = gdk_pixbuf_get_n_channels(icon);
  int green = 0;
  while (green < width && row[green * channels + 1] > 150 && row[green * channels] < 100) ++green;
  testerReply(std::to_string(green) + " " + std::to_string(width));
}

// One "change" request: answered once, by the page's observer or by the
// timer behind it (a page that never answers, e.g. one replaced meanwhile),
// whichever comes first; freed when both have run.
struct TesterChangeWait {
  bool answered = false;
  int pending = 2;
};

void testerChangeDone(TesterChangeWait* wait, const std::string& answer) {
  if (!wait->answered) {
    wait->answered = true;
    testerReply(answer);
  }
  if (--wait->pending == 0) delete wait;
}

void testerChange(const std::string& rest) {
  const long within = std::max(0L, std::min(std::strtol(rest.c_str(), nullptr, 10), 60000L));
  WebKitWebView* view = testerMainView();
  auto* wait = new TesterChangeWait;
  wait->pending = view ? 2 : 1;
  // Without a main view there is nothing to observe: "quiet" once the time
  // has passed. With one, the timer stands a second behind the page.
  g_timeout_add(
      static_cast<guint>(within) + (view ? 1000 : 0),
      [](gpointer data) -> gboolean {
        testerChangeDone(static_cast<TesterChangeWait*>(data), "quiet");
        return G_SOURCE_REMOVE;
      },
      wait);
  if (!view) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "within", "d", static_cast<double>(within));
  webkit_web_view_call_async_javascript_function(
      view,
      "return new Promise(function (resolve) {"
      "  var timer = 0;"
      "  var observer = new MutationObserver(function () {"
      "    observer.disconnect(); clearTimeout(timer); resolve('changed'); });"
      "  observer.observe(document, {subtree: true, childList: true, attributes: true,"
      "                              characterData: true});"
      "  timer = setTimeout(function () { observer.disconnect(); resolve('quiet'); }, within);"
      "});",
      -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::string answer = "quiet";
        if (value) {
          if (jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            if (s && std::strcmp(s, "changed") == 0) answer = "changed";
            g_free(s);
          }
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        testerChangeDone(static_cast<TesterChangeWait*>(data), answer);
      },
      wait);
}

void testerHandle(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "eval") {
    testerEval(testerMainView(), rest);
  } else if (verb == "signin") {
    testerEval(testerSignInView(), rest);
  } else if (verb == "shot") {
    testerShot(rest);
  } else if (verb == "close") {
    testerClose();
  } else if (verb == "icon") {
    testerIcon();
  } else if (verb == "change") {
    testerChange(rest);
  } else {
    testerReply("unknown");
  }
}

gboolean testerOnInput(gint fd, GIOCondition, gpointer) {
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    gTester->watch = 0;
    return G_SOURCE_REMOVE;
  }
  gTester->pending.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = gTester->pending.find('\n')) != std::string::npos) {
    const std::string line = gTester->pending.substr(0, end);
    gTester->pending.erase(0, end + 1);
    testerHandle(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void initializeTester(int, char**) {
  const char* path = std::getenv("ZZ_HTML_VIEW_TESTER_SOCKET");
  if (gTester || !path || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  gTester = new TesterState;
  gTester->socket = fd;
  // The default main context is the one the installer's main thread runs.
  gTester->watch = g_unix_fd_add(fd, G_IO_IN, testerOnInput, nullptr);
}

extern "C" __attribute__((visibility("default"))) void registerHTMLView(const char*, void*) {}

extern "C" __attribute__((visibility("default"))) void finalizeTester() {
  if (!gTester) return;
  if (gTester->watch) g_source_remove(gTester->watch);
  ::close(gTester->socket);
  delete gTester;
  gTester = nullptr;
}
