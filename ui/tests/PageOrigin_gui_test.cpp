// The Origin of the local pages' requests on a real display (run under Xvfb),
// with the build's web process extension: a loopback endpoint records the
// Origin of a POST fetch, a GET fetch and an image of each page.

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/tests/support/LogCapture.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "ui/DisplayToolkit.h"
#include "ui/HtmlView.h"
#include "ui/WebViewDelegate.h"
#include "ui/tests/support/MainLoopWait.h"

namespace {

namespace fs = std::filesystem;

const char kPageOriginInstaller[] = "https://installer.zaruz.example";
const char kPageOriginNone[] = "<none>";

std::string pageOriginExtensionFolder() {
  return zztestbed::BinaryDir() + "/Install.app/Contents/Frameworks/WebExtensions";
}

std::string pageOriginFileUrl(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string url = uri ? uri : "";
  g_free(uri);
  return url;
}

// The page's script (a file of its own: it comes from the page's folder) asks
// the endpoint three times, each request's path naming the page's tag.
std::string pageOriginScript(const std::string& endpoint, const std::string& tag) {
  const std::string base = endpoint + "/" + tag;
  return "fetch('" + base + "/post', {method: 'POST', body: 'x'}).catch(function () {});\n"
         "fetch('" + base + "/get').catch(function () {});\n"
         "var img = new Image(); img.src = '" + base + "/img.gif';\n"
         "document.body.appendChild(img);\n"
         "if (window.JSObject) JSObject.messageFromHtml('documentReady', '" + tag + "');\n";
}

std::string pageOriginPage(const std::string& script) {
  return "<!doctype html><html><body><script src=\"" + script + "\"></script></body></html>";
}

void pageOriginMessage(const char* name, const char* data, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + "|" + data);
}

class PageOriginGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }

  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(pageOriginExtensionFolder())) << pageOriginExtensionFolder();
    zzui::WebViewDelegate::setWebExtensionFolder(pageOriginExtensionFolder());
    ASSERT_TRUE(endpoint.start(R"({"default": {"status": 200, "headers": [
        ["Access-Control-Allow-Origin", "*"], ["Content-Type", "text/plain"]], "body": "ok"}})"))
        << endpoint.error();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 240);
    gtk_widget_show_all(window_);
    bundle_ = writePage("bundle/Resources", "bundle");
    elsewhere_ = writePage("elsewhere", "elsewhere");
    again_ = writePage("bundle/Resources", "again");
    prefix_ = pageOriginFileUrl(folder_.at("bundle/Resources")) + "/";
  }
  void TearDown() override {
    view.destroy();
    gtk_widget_destroy(window_);
    zzui::WebViewDelegate::setWebExtensionFolder("");
  }

  // <tag>.html and <tag>.js in a folder of the test's own; the page's URL.
  std::string writePage(const std::string& folder, const std::string& tag) {
    fs::create_directories(folder_.at(folder));
    folder_.write(folder + "/" + tag + ".html", pageOriginPage(tag + ".js"));
    folder_.write(folder + "/" + tag + ".js", pageOriginScript(endpoint.url(""), tag));
    return pageOriginFileUrl(folder_.at(folder + "/" + tag + ".html"));
  }

  zzui::HtmlViewInitData record(const std::string& origin) {
    zzui::HtmlViewInitData r;
    r.parentViewPtr = fixed_;
    r.callbackContext = &messages;
    r.messageCallbackFnPtr = &pageOriginMessage;
    r.bridgePagePrefix = prefix_;
    r.originForFileSystem = origin;
    return r;
  }

  // The Origin of the POST fetch, the GET fetch and the image of the page
  // with `tag`, once all three have arrived.
  std::vector<std::string> originsOf(const std::string& tag) {
    const std::vector<std::string> paths = {"/" + tag + "/post", "/" + tag + "/get",
                                            "/" + tag + "/img.gif"};
    std::map<std::string, std::string> seen;
    const bool all = zzui::testing::SpinMainLoopUntil([&] {
      for (const Json::Value& request : endpoint.requests()) {
        const std::string target = request["target"].asString();
        if (request["method"].asString() == "OPTIONS") continue;
        std::string origin = kPageOriginNone;
        for (const Json::Value& header : request["headers"]) {
          if (g_ascii_strcasecmp(header[0].asCString(), "Origin") == 0) {
            origin = header[1].asString();
          }
        }
        seen[target] = origin;
      }
      for (const std::string& p : paths) {
        if (!seen.count(p)) return false;
      }
      return true;
    });
    EXPECT_TRUE(all) << "requests of " << tag << " missing";
    std::vector<std::string> out;
    for (const std::string& p : paths) out.push_back(seen.count(p) ? seen[p] : "<missing>");
    return out;
  }

  zztestbed::TempFolder folder_;
  zztestbed::ScriptedHttpServer endpoint;
  std::vector<std::string> messages;
  zzui::HtmlView view;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  std::string bundle_;
  std::string elsewhere_;
  std::string again_;
  std::string prefix_;
};

using PageOrigins = std::vector<std::string>;

TEST_F(PageOriginGuiTest, TheInstallersPagesSpeakWithItsOriginAndNoOtherPageDoes) {
  zzui::HtmlViewInitData r = record(kPageOriginInstaller);
  r.initUrl = bundle_;
  ASSERT_TRUE(view.create(r));
  EXPECT_EQ(originsOf("bundle"), PageOrigins(3, kPageOriginInstaller));
  // The bridge still serves the installer's page.
  ASSERT_TRUE(zzui::testing::SpinMainLoopUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::string>{"documentReady|bundle"});

  // A local page outside the installer's folder keeps the engine's own Origin.
  view.loadUrl(elsewhere_);
  EXPECT_EQ(originsOf("elsewhere"), (PageOrigins{"null", "null", kPageOriginNone}));

  // A remote page's Origin is its own, and it gets no bridge.
  zztestbed::ScriptedHttpServer site;
  Json::Value script;
  script["routes"][0]["path"] = "/index.html";
  script["routes"][0]["responses"][0]["headers"][0][0] = "Content-Type";
  script["routes"][0]["responses"][0]["headers"][0][1] = "text/html";
  script["routes"][0]["responses"][0]["body"] = pageOriginPage("/remote.js");
  script["routes"][1]["path"] = "/remote.js";
  script["routes"][1]["responses"][0]["headers"][0][0] = "Content-Type";
  script["routes"][1]["responses"][0]["headers"][0][1] = "text/javascript";
  script["routes"][1]["responses"][0]["body"] = pageOriginScript(endpoint.url(""), "remote");
  ASSERT_TRUE(site.start(script.toStyledString())) << site.error();
  view.loadUrl(site.url("/index.html"));
  const std::string siteOrigin = "http://127.0.0.1:" + std::to_string(site.port());
  EXPECT_EQ(originsOf("remote"), (PageOrigins{siteOrigin, siteOrigin, kPageOriginNone}));

  // Back on the installer's page, its requests carry the installer's origin again.
  view.loadUrl(again_);
  EXPECT_EQ(originsOf("again"), PageOrigins(3, kPageOriginInstaller));
  ASSERT_TRUE(zzui::testing::SpinMainLoopUntil([&] { return messages.size() >= 2; }));
  EXPECT_EQ(messages, (std::vector<std::string>{"documentReady|bundle", "documentReady|again"}));
}

TEST_F(PageOriginGuiTest, AViewWithoutTheOriginKeepsTheEnginesOwn) {
  zzui::HtmlViewInitData r = record("");
  r.initUrl = bundle_;
  ASSERT_TRUE(view.create(r));
  EXPECT_EQ(originsOf("bundle"), (PageOrigins{"null", "null", kPageOriginNone}));
}

TEST_F(PageOriginGuiTest, AnExtensionFolderOthersCanWriteIsNotUsed) {
  const std::string open = folder_.at("open-extensions");
  fs::create_directories(open);
  for (const auto& entry : fs::directory_iterator(pageOriginExtensionFolder())) {
    fs::copy_file(entry.path(), fs::path(open) / entry.path().filename());
  }
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  zzui::WebViewDelegate::setWebExtensionFolder(open);
  zevozo::testing::LogCapture log;
  zzui::HtmlViewInitData r = record(kPageOriginInstaller);
  r.initUrl = bundle_;
  ASSERT_TRUE(view.create(r));
  // Without the extension the engine writes the Origin itself ("file://" for
  // the installer's pages) and adds none where the page gives none.
  EXPECT_EQ(originsOf("bundle"), (PageOrigins{"file://", kPageOriginNone, kPageOriginNone}));
  EXPECT_TRUE(log.contains("The web process extension folder \"" + open +
                           "\" is missing or not closed"));
}

}  // namespace
