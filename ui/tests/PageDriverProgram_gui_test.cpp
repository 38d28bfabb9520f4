// The demo's page driver (zz-page-driver) on a real display (run under Xvfb),
// against a page of the test's own in a window of this process, which it
// reaches through the test hook library as it reaches the installer's page.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/NativeLibrary.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"
#include "ui/DisplayToolkit.h"
#include "ui/tests/support/MainLoopWait.h"
#include "ui/tests/support/WindowedInstallDriver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The welcome screen; after its Continue a spinner for 100 ms, then the
// launching screen for half a second, each fading in for far longer than it
// is shown, so that neither settles to be pictured; then the completion
// screen. Its Open writes into the title how long the page showed the brief
// screens, at the least and at the most, as the driver's observer can have
// measured it. The moment an observer hears of a screen is not the moment a
// timer put it up: on a busy machine the page runs its timer late and tells
// its observers later still. So the page notes each screen's coming with two
// observers of its own, one made before the driver's (on load) and one after
// it (on the welcome's Continue, which the driver clicks after a look at the
// page has set its observer up): all three hear of a change in the order
// they were made, in one delivery, and the driver's reading of the clock
// falls between theirs, however long the page is held up in between.
const char kBriefScreensPage[] = R"(<!doctype html><html><head><style>
@keyframes fade { from { opacity: 0; } to { opacity: 1; } }
.fading { animation: fade 60s linear; }
</style></head><body data-current="welcome">
<section class="screen" data-screen="welcome"><button id="welcomeContinue">Continue</button></section>
<section class="screen fading" data-screen="spinner" hidden>Please wait</section>
<section class="screen fading" data-screen="launching" hidden>Launching</section>
<section class="screen" data-screen="complete" hidden><button id="openZOR">Open</button></section>
<script>
function observe() {
  var came = {};
  new MutationObserver(function () {
    var now = Date.now(), name = document.body.getAttribute('data-current');
    if (!(name in came)) came[name] = now;
  }).observe(document.body, {attributes: true, attributeFilter: ['data-current']});
  return came;
}
var first = observe(), last = null;
function show(name) {
  document.querySelectorAll('.screen').forEach(function (s) {
    s.hidden = s.getAttribute('data-screen') !== name; });
  document.body.setAttribute('data-current', name);
}
document.getElementById('welcomeContinue').onclick = function () {
  if (!last) last = observe();
  show('spinner');
  setTimeout(function () {
    show('launching');
    setTimeout(function () { show('complete'); }, 500);
  }, 100);
};
document.getElementById('openZOR').onclick = function () {
  var shown = function (screen, next) {
    return (first[next] - last[screen]) + ' ' + (last[next] - first[screen]); };
  document.title = 'opened spinner ' + shown('spinner', 'launching') +
                   ' launching ' + shown('launching', 'complete');
};
</script></body></html>)";

// A window showing one page, as the installer's window shows its own.
class PageWindow {
 public:
  explicit PageWindow(const std::string& page) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    webkit_web_view_load_uri(view_, uri);
    g_free(uri);
  }
  ~PageWindow() { gtk_widget_destroy(window_); }
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  std::string title() const {
    const gchar* title = webkit_web_view_get_title(view_);
    return title ? title : "";
  }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// How long the driver's report says the page showed `screen` (-1 when it
// does not name it as not pictured for that).
long long ReportedTime(const std::string& report, const std::string& screen) {
  std::smatch found;
  const std::regex line("picture of " + screen + " not taken: the page showed it for only ([0-9]+) ms");
  return std::regex_search(report, found, line) ? std::stoll(found[1]) : -1;
}

TEST(PageDriverProgramGuiTest, NamesTheScreensItCouldNotPictureWithHowLongTheyWereShown) {
  ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr));
  zztestbed::TempFolder folder;
  ASSERT_TRUE(folder.write("resources/index.html", kBriefScreensPage));
  const std::string shots = folder.at("shots");
  ASSERT_TRUE(fs::create_directory(shots));
  const std::string socket = folder.at("page.sock");

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  zzui::testing::ProgramAsUser driver;
  // A long settle: a brief screen that a loaded machine leaves late is
  // waited through, not pictured after two seconds as if it had stayed.
  ASSERT_TRUE(driver.start({zztestbed::BinaryDir() + "/testbed/zz-page-driver", "--socket", socket,
                            "--shots", shots, "--timeout", "120", "--settle", "60"},
                           env, folder.at("driver.txt")));
  const auto report = [&] { return zztestbed::readFile(folder.at("driver.txt")); };
  ASSERT_TRUE(zztestbed::eventually([&] {
    struct stat s {};
    return ::stat(socket.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
  })) << report();

  PageWindow window(folder.at("resources/index.html"));
  // Kept loaded for the rest of the process: answers of the page to requests
  // still under way when the test ends come through its code.
  static zevozo::NativeLibrary hook;
  ASSERT_TRUE(hook.load(zztestbed::BinaryDir() + "/ui/tests/helpers/HTMLViewTester.so"));
  const auto initialize = reinterpret_cast<void (*)(int, char**)>(hook.getSymbol("initializeTester"));
  const auto finalize = reinterpret_cast<void (*)()>(hook.getSymbol("finalizeTester"));
  ASSERT_TRUE(initialize && finalize);
  {
    zztestbed::ScopedEnv hookSocket("ZZ_HTML_VIEW_TESTER_SOCKET", socket.c_str());
    initialize(0, nullptr);
  }

  // The driver clicks its way to Open; its run ends when the page's end of
  // the socket closes, as when the installer ends.
  int status = -1;
  const bool opened = zzui::testing::SpinMainLoopUntil([&] {
    if (status == -1) status = driver.waitForEnd(std::chrono::seconds(0));
    return status != -1 || window.title().rfind("opened", 0) == 0;
  });
  finalize();
  if (status == -1) status = driver.waitForEnd(std::chrono::seconds(60));
  ASSERT_TRUE(opened) << report();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << report();

  // Each brief screen is named with how long the page showed it, within
  // what the page's two observers saw (on a quiet machine each range is a
  // few ms wide and the two lie some 400 ms apart, so no figure made up
  // fits both).
  std::smatch times;
  const std::string title = window.title();
  ASSERT_TRUE(std::regex_match(
      title, times, std::regex("opened spinner ([0-9]+) ([0-9]+) launching ([0-9]+) ([0-9]+)")))
      << title;
  for (const auto& [screen, least, most] :
       {std::tuple<std::string, long long, long long>{"spinner", std::stoll(times[1]), std::stoll(times[2])},
        std::tuple<std::string, long long, long long>{"launching", std::stoll(times[3]),
                                                      std::stoll(times[4])}}) {
    const long long reported = ReportedTime(report(), screen);
    EXPECT_TRUE(reported >= 0 && reported >= least && reported <= most)
        << screen << " shown for " << least << " to " << most << " ms\n" << report();
  }
  // Only the screens that settled are pictured, each once, under its own name.
  std::set<std::string> pictures;
  for (const auto& entry : fs::directory_iterator(shots)) pictures.insert(entry.path().filename());
  EXPECT_EQ(pictures, (std::set<std::string>{"01-welcome.png", "02-complete.png"})) << report();
}

}  // namespace
