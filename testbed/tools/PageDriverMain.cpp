// zz-page-driver: drives a windowed installer's page the way a person would,
// through its test hook library (ui/tests/helpers/HtmlViewTester.cpp), and
// saves a picture of each screen it meets.
//
//   zz-page-driver --socket PATH --shots DIR [--owner UID:GID] [--timeout SECONDS]
//
// It listens on the Unix socket PATH (handed to the installer's user with
// --owner, so that the library, which runs as that user, can connect; give
// the installer ZZ_HTML_VIEW_TESTER_SOCKET=PATH), waits for the library,
// then watches the page: each new screen or dialog is pictured as
// DIR/<nn>-<name>.png (DIR must be writable by the installer's user: the
// library writes the file) and answered:
//   welcome          Continue
//   gdpr             Continue
//   complete         Open (the desktop application), once the survey and
//                    the onboarding cards below it are done with
//   the survey       the first answer to each question, Continue on its
//                    summary (pictured)
//   onboarding cards Next until the last
//   "Older version available"  Continue (the older version is installed)
//   another error dialog  its title and code are printed; the window is
//                    closed and the quit confirmed, so the run ends by itself
// Other screens (spinner, sign-in, progress, launching, complete, ...) are
// waited through. One line per step on standard output.
//
// Exit status: 0 when the installer ended (its end of the socket closed) and
// no error dialog was met; 1 when an error dialog was met; 3 when the library
// never connected or the time-out passed; 2 for a usage error.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int PageDriverUsage() {
  std::fprintf(stderr,
               "usage: zz-page-driver --socket PATH --shots DIR [--owner UID:GID] [--timeout SECONDS]\n");
  return 2;
}

// One request line, one answer line; "" once the installer is gone.
class PageDriverChannel {
 public:
  explicit PageDriverChannel(int fd) : fd_(fd) {}
  ~PageDriverChannel() { ::close(fd_); }
  PageDriverChannel(const PageDriverChannel&) = delete;
  PageDriverChannel& operator=(const PageDriverChannel&) = delete;

  bool gone() const { return gone_; }

  std::string ask(const std::string& request) {
    if (gone_) return "";
    const std::string line = request + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        gone_ = true;
        return "";
      }
      sent += static_cast<size_t>(n);
    }
    while (true) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return answer;
      }
      pollfd p{fd_, POLLIN, 0};
      char buffer[4096];
      // A page that does not answer within a minute is a hung installer.
      if (::poll(&p, 1, 60000) != 1) {
        gone_ = true;
        return "";
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        gone_ = true;
        return "";
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  std::string eval(const std::string& script) { return ask("eval " + script); }
  bool visible(const std::string& id) {
    return eval("document.getElementById('" + id + "') && !document.getElementById('" + id +
                "').hidden") == "true";
  }
  void click(const std::string& id) { eval("document.getElementById('" + id + "').click()"); }
  // The element and everything around it are on screen.
  bool shown(const std::string& id) {
    return eval("document.getElementById('" + id + "') && document.getElementById('" + id +
                "').offsetParent !== null ? 'yes' : 'no'") == "yes";
  }

 private:
  int fd_;
  bool gone_ = false;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath;
  std::string shots;
  long owner = -1;
  long group = -1;
  long timeoutSeconds = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return PageDriverUsage();
    const std::string v = argv[++i];
    if (a == "--socket") {
      socketPath = v;
    } else if (a == "--shots") {
      shots = v;
    } else if (a == "--owner") {
      if (std::sscanf(v.c_str(), "%ld:%ld", &owner, &group) != 2) return PageDriverUsage();
    } else if (a == "--timeout") {
      timeoutSeconds = std::strtol(v.c_str(), nullptr, 10);
    } else {
      return PageDriverUsage();
    }
  }
  sockaddr_un address{};
  if (socketPath.empty() || shots.empty() || socketPath.size() >= sizeof(address.sun_path) ||
      timeoutSeconds <= 0) {
    return PageDriverUsage();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    std::fprintf(stderr, "zz-page-driver: cannot listen on %s: %s\n", socketPath.c_str(),
                 std::strerror(errno));
    return 3;
  }
  // Only the installer's user (and root) may connect.
  ::chmod(socketPath.c_str(), 0600);
  if (owner >= 0 && ::chown(socketPath.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
    std::fprintf(stderr, "zz-page-driver: cannot hand %s over: %s\n", socketPath.c_str(), std::strerror(errno));
    ::close(listener);
    return 3;
  }
  std::printf("waiting for the installer's page on %s\n", socketPath.c_str());
  std::fflush(stdout);
  pollfd p{listener, POLLIN, 0};
  const int waited = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000 > 300000 ? 300000 : timeoutSeconds * 1000));
  const int fd = waited == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(listener);
  ::unlink(socketPath.c_str());
  if (fd < 0) {
    std::printf("the installer's page never connected\n");
    return 3;
  }
  PageDriverChannel page(fd);

  int pictures = 0;
  bool errorMet = false;
  bool opened = false;
  std::string last;
  while (!page.gone() && std::chrono::steady_clock::now() < deadline) {
    std::string now = page.eval("document.body.getAttribute('data-current')");
    std::string dialog;
    for (const char* id : {"errorDialog", "proxyDialog", "quitDialog", "lctQuitDialog"}) {
      if (page.visible(id)) dialog = id;
    }
    if (page.gone()) break;
    const std::string seen = dialog.empty() ? now : now + "+" + dialog;
    if (seen != last && !now.empty()) {
      last = seen;
      std::printf("screen %s\n", seen.c_str());
      // The web process paints on its own time: the picture waits a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      char name[32];
      std::snprintf(name, sizeof name, "%02d-", ++pictures);
      const std::string shot = shots + "/" + name + (dialog.empty() ? now : dialog) + ".png";
      std::printf("  picture %s: %s\n", shot.c_str(), page.ask("shot " + shot).c_str());
      const std::string title =
          dialog == "errorDialog" ? page.eval("document.getElementById('errorTitle').textContent") : "";
      if (dialog == "errorDialog" && title == "Older version available") {
        page.click("errorPrimary");
        std::printf("  clicked Continue: the older version\n");
      } else if (dialog == "errorDialog") {
        errorMet = true;
        std::printf("  error: %s (%s)\n", page.eval("document.getElementById('errorTitle').textContent").c_str(),
                    page.eval("document.getElementById('errorCode').textContent").c_str());
        std::printf("  closing the window and confirming the quit\n");
        page.ask("close");
      } else if (dialog == "quitDialog") {
        page.click("quitYes");
        std::printf("  quit confirmed\n");
      } else if (dialog.empty() && now == "welcome") {
        page.click("welcomeContinue");
        std::printf("  clicked Continue\n");
      } else if (dialog.empty() && now == "gdpr") {
        page.click("gdprContinue");
        std::printf("  clicked Continue\n");
      }
      std::fflush(stdout);
    }
    // The survey and the onboarding cards, under the progress and under the
    // finished install: the first answer to each question, Continue on the
    // summary, Next through the cards; the application is opened once they
    // are gone.
    if (dialog.empty() && page.shown("surveyQuestion")) {
      std::printf("  survey: %s -> %s\n",
                  page.eval("document.getElementById('surveyText').textContent").c_str(),
                  page.eval("document.querySelector('#surveyAnswers .answer').textContent").c_str());
      page.eval("document.querySelector('#surveyAnswers .answer').click()");
    } else if (dialog.empty() && page.shown("surveySummary")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      char name[32];
      std::snprintf(name, sizeof name, "%02d-", ++pictures);
      const std::string shot = shots + "/" + name + "survey-summary.png";
      std::printf("  picture %s: %s\n  survey: Continue\n", shot.c_str(),
                  page.ask("shot " + shot).c_str());
      page.click("surveyContinue");
    } else if (dialog.empty() && page.shown("onboardingCard")) {
      std::printf("  card: %s -> %s\n",
                  page.eval("document.getElementById('onboardingCardTitle').textContent").c_str(),
                  page.eval("document.getElementById('onboardingNext').textContent").c_str());
      page.click("onboardingNext");
    } else if (dialog.empty() && now == "complete" && !opened && !page.shown("engagement")) {
      opened = true;
      page.click("openZOR");
      std::printf("  clicked Open\n");
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (!page.gone()) {
    std::printf("time-out: the installer still runs\n");
    return 3;
  }
  std::printf("the installer ended\n");
  return errorMet ? 1 : 0;
}
