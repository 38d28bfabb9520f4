// zz-page-driver: drives a windowed installer's page the way a person would,
// through its test hook library (ui/tests/helpers/HtmlViewTester.cpp), and
// saves a picture of what it meets.
//
//   zz-page-driver --socket PATH --shots DIR [--owner UID:GID] [--timeout SECONDS]
//
// It listens on the Unix socket PATH (handed to the installer's user with
// --owner, so that the library, which runs as that user, can connect; give
// the installer ZZ_HTML_VIEW_TESTER_SOCKET=PATH), waits for the library,
// then watches the page and answers it:
//   welcome          Continue
//   gdpr             Continue
//   complete         Open (the desktop application), once the survey and
//                    the onboarding cards below it are done with
//   the survey       the first answer to each question, Continue on its
//                    summary
//   onboarding cards Next until the last
//   "Older version available"  Continue (the older version is installed)
//   another error dialog  its title and code are printed; the window is
//                    closed and the quit confirmed, so the run ends by itself
// Other screens (spinner, sign-in, launching, ...) are waited through.
//
// Pictures: DIR/<nn>-<what>.png (DIR must be writable by the installer's
// user: the library writes the file), each taken once the page has settled
// (loaded, no transition running) and named after what the page shows at that
// moment: every screen and dialog, each survey question and its summary, each
// onboarding card, and the progress once, mid-way (the bar between 30 and 70 %
// with the time left shown; at 1 % it would show nothing of the install). A
// picture that cannot be taken says why ("not taken: ..."). One line per step
// on standard output, as it happens.
//
// Exit status: 0 when the installer ended (its end of the socket closed) and
// no error dialog was met; 1 when an error dialog was met; 3 when the library
// never connected or the time-out passed; 2 for a usage error.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/FdGuard.h"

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
  PageDriverChannel(const PageDriverChannel&) = delete;
  PageDriverChannel& operator=(const PageDriverChannel&) = delete;

  bool gone() const { return gone_; }

  std::string ask(const std::string& request) {
    if (gone_) return "";
    const std::string line = request + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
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
      pollfd p{fd_.get(), POLLIN, 0};
      char buffer[4096];
      // A page that does not answer within a minute is a hung installer.
      if (::poll(&p, 1, 60000) != 1) {
        gone_ = true;
        return "";
      }
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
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
  std::string text(const std::string& id) {
    return eval("document.getElementById('" + id + "').textContent");
  }
  // Waits up to two seconds for the page to settle: loaded, and no transition
  // running (the spinner turns for ever and does not count).
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!gone_ && std::chrono::steady_clock::now() < until) {
      if (eval("document.readyState === 'complete' && document.getAnimations().every("
               "a => a.playState !== 'running' || "
               "a.effect.getTiming().iterations === Infinity)") == "true") {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  zzplatform::FdGuard fd_;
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
  // What the page shows, in a few words that name its picture: the screen or
  // the dialog, or the survey's question or summary, or an onboarding card.
  const auto view = [&page]() -> std::string {
    const std::string screen = page.eval("document.body.getAttribute('data-current')");
    for (const char* id : {"errorDialog", "proxyDialog", "quitDialog", "lctQuitDialog"}) {
      if (page.visible(id)) {
        const std::string name(id);
        return name.substr(0, name.size() - 6) + "-dialog";
      }
    }
    // The step counter's first number ("Question 2 of 3": 2).
    const auto stepOf = [&page](const std::string& id) {
      return page.eval("(document.getElementById('" + id +
                       "').textContent.match(/[0-9]+/) || [''])[0]");
    };
    if (page.shown("surveyQuestion")) return "survey-question-" + stepOf("surveyStep");
    if (page.shown("surveySummary")) return "survey-summary";
    if (page.shown("onboardingCard")) return "onboarding-card-" + stepOf("onboardingStep");
    return screen;
  };
  // A picture of what the page shows once it has settled, named after it;
  // when the page moved on meanwhile, the picture is of that and named so.
  const auto picture = [&](const std::string& expected) {
    page.settle();
    std::string now = page.gone() ? expected : view();
    std::string label = now;
    for (char& c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", pictures + 1);
    const std::string shot = shots + "/" + number + label + ".png";
    const std::string answer = page.ask("shot " + shot);
    if (answer == "ok") {
      ++pictures;
      std::printf("  picture %s\n", shot.c_str());
    } else if (page.gone()) {
      std::printf("  picture %s not taken: the installer had ended\n", shot.c_str());
    } else {
      std::printf("  picture %s not taken: %s\n", shot.c_str(),
                  answer.empty() ? "no answer from the page" : answer.c_str());
    }
    std::fflush(stdout);
    return now;
  };
  bool errorMet = false;
  bool opened = false;
  bool progressPictured = false;
  std::string last;
  while (!page.gone() && std::chrono::steady_clock::now() < deadline) {
    const std::string now = view();
    if (page.gone()) break;
    if (now.empty()) {
      // The page is still loading.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      continue;
    }
    const std::string screen = page.eval("document.body.getAttribute('data-current')");
    if (now != last) {
      last = now;
      std::printf("%s\n", now.c_str());
      std::fflush(stdout);
      // The progress is pictured mid-way (below), the rest as it comes.
      if (now != "progress") picture(now);
    }
    if (now == "error-dialog") {
      const std::string title = page.text("errorTitle");
      if (title == "Older version available") {
        page.click("errorPrimary");
        std::printf("  clicked Continue: the older version\n");
      } else if (!errorMet) {
        errorMet = true;
        std::printf("  error: %s (%s)\n", title.c_str(), page.text("errorCode").c_str());
        std::printf("  closing the window and confirming the quit\n");
        page.ask("close");
      }
    } else if (now == "quit-dialog") {
      page.click("quitYes");
      std::printf("  quit confirmed\n");
    } else if (now == "welcome") {
      page.click("welcomeContinue");
      std::printf("  clicked Continue\n");
    } else if (now == "gdpr") {
      page.click("gdprContinue");
      std::printf("  clicked Continue\n");
    } else if (now.rfind("survey-question-", 0) == 0) {
      std::printf("  survey: %s -> %s\n", page.text("surveyText").c_str(),
                  page.eval("document.querySelector('#surveyAnswers .answer').textContent").c_str());
      page.eval("document.querySelector('#surveyAnswers .answer').click()");
    } else if (now == "survey-summary") {
      std::printf("  survey: Continue\n");
      page.click("surveyContinue");
    } else if (now.rfind("onboarding-card-", 0) == 0) {
      std::printf("  card: %s -> %s\n", page.text("onboardingCardTitle").c_str(),
                  page.text("onboardingNext").c_str());
      page.click("onboardingNext");
    } else if (now == "progress" && !progressPictured) {
      const int percent = std::atoi(
          page.eval("document.getElementById('progressBar').getAttribute('aria-valuenow')").c_str());
      const std::string timeLeft = page.text("timeLeft");
      if (percent >= 30 && percent <= 70 && !timeLeft.empty()) {
        progressPictured = true;
        std::printf("  progress %d %%: %s\n", percent, timeLeft.c_str());
        picture("progress");
      }
    } else if (now == "complete" && screen == "complete" && !opened && !page.shown("engagement")) {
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
