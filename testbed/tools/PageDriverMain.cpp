// zz-page-driver: drives a windowed installer's page the way a person would,
// through its test hook library (ui/tests/helpers/HtmlViewTester.cpp), and
// saves a picture of what it meets.
//
//   zz-page-driver --socket PATH --shots DIR [--owner UID:GID] [--timeout SECONDS]
//                  [--settle SECONDS]
//                  [--proxy-credentials FILE | --proxy-credentials-in-setting]
//
// It listens on the Unix socket PATH (handed to the installer's user with
// --owner, so that the library, which runs as that user, can connect; give
// the installer ZZ_HTML_VIEW_TESTER_SOCKET=PATH), waits for the library,
// then watches the page and answers it as a person would (never clicking
// the page behind an open dialog):
//   welcome          Continue
//   sign-in          Sign in, on the identity page below the strip, once it
//                    has loaded
//   gdpr             Continue
//   complete         Open (the desktop application), once the survey and
//                    the onboarding cards below it are done with
//   the survey       the first answer to each question, Continue on its
//                    summary
//   onboarding cards Next until the last
//   "Older version available"  Continue (the older version is installed)
//   the proxy dialog the user name and password of FILE (its first line,
//                    "user:password"; readable by its owner alone), typed in
//                    and sent each time the dialog asks; without FILE the
//                    window is closed as at an error dialog, said as the
//                    proxy's refusal of the credentials the window's proxy
//                    setting carried with --proxy-credentials-in-setting.
//                    The password is printed nowhere.
//   another error dialog  its title and code are printed; the window is
//                    closed and the quit confirmed, so the run ends by itself
// Other screens (spinner, launching, ...) are waited through.
//
// Pictures: DIR/<nn>-<what>.png (DIR must be writable by the installer's
// user: the library writes the file) of the window's content as the user sees
// it (during the sign-in the strip and the identity page below it), each taken
// once the page has settled (loaded, no transition running) and named after
// what the page shows at that moment: every screen, each dialog once, each
// survey question and its summary, each onboarding card, and the progress
// once, mid-way (the bar between 30 and 70 % with the time left shown; at 1 %
// it would show nothing of the install). A picture that cannot be taken says
// why ("not taken: ..."), also for a screen the page showed too briefly to be
// pictured, with how long it was shown (a page observer notes every screen
// with the time it came): one that came and went between two looks, and one
// that the page left before it settled or while its picture was taken (such
// a picture is not kept: it may show the next screen). A page that has not
// settled within --settle seconds (2 by default: a moving bar may never
// settle) is pictured as it is. One line per step on standard output, as it
// happens.
//
// Exit status: 0 when the installer ended (its end of the socket closed) and
// no error dialog was met; 1 when an error dialog was met; 3 when the library
// never connected or the time-out passed; 2 for a usage error.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FdGuard.h"

namespace {

int PageDriverUsage() {
  std::fprintf(stderr,
               "usage: zz-page-driver --socket PATH --shots DIR [--owner UID:GID] [--timeout SECONDS]\n"
               "                      [--settle SECONDS]\n"
               "                      [--proxy-credentials FILE | --proxy-credentials-in-setting]\n");
  return 2;
}

// The proxy's user name and password from the first line of `path`,
// "user:password", refused unless the file is a regular file that its owner
// alone may read or write. False with a one-line reason in *error.
bool ReadProxyCredentials(const std::string& path, std::string* user, std::string* password,
                          std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  zzplatform::FdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    *error = path + " must be a regular file that only its owner may read (mode 0600)";
    return false;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
    text.append(buffer, static_cast<size_t>(n));
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) {
    *error = path + ": its first line is not \"user:password\"";
    return false;
  }
  *user = text.substr(0, colon);
  *password = text.substr(colon + 1);
  return true;
}

// `text` as a JavaScript string literal.
std::string ScriptString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One request line, one answer line; "" once the installer is gone.
class PageDriverChannel {
 public:
  PageDriverChannel(int fd, std::chrono::seconds settleBound) : fd_(fd), settleBound_(settleBound) {}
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
  // In the sign-in view below the strip ("" while none is shown).
  std::string signIn(const std::string& script) { return ask("signin " + script); }
  void click(const std::string& id) { eval("document.getElementById('" + id + "').click()"); }
  // The element and everything around it are on screen.
  bool shown(const std::string& id) {
    return eval("document.getElementById('" + id + "') && document.getElementById('" + id +
                "').offsetParent !== null ? 'yes' : 'no'") == "yes";
  }
  std::string text(const std::string& id) {
    return eval("document.getElementById('" + id + "').textContent");
  }
  // Waits up to the settle bound for the page of the main view ("eval") or
  // of the sign-in view ("signin") to settle: loaded, and no transition
  // running (the spinner turns for ever and does not count).
  void settle(const std::string& view) {
    const auto until = std::chrono::steady_clock::now() + settleBound_;
    while (!gone_ && std::chrono::steady_clock::now() < until) {
      if (ask(view + " document.readyState === 'complete' && document.getAnimations().every("
               "a => a.playState !== 'running' || "
               "a.effect.getTiming().iterations === Infinity)") == "true") {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  zzplatform::FdGuard fd_;
  std::chrono::seconds settleBound_;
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
  long settleSeconds = 2;
  std::string credentialsFile;
  bool credentialsInSetting = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--proxy-credentials-in-setting") {
      credentialsInSetting = true;
      continue;
    }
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
    } else if (a == "--settle") {
      settleSeconds = std::strtol(v.c_str(), nullptr, 10);
    } else if (a == "--proxy-credentials") {
      credentialsFile = v;
    } else {
      return PageDriverUsage();
    }
  }
  sockaddr_un address{};
  if (socketPath.empty() || shots.empty() || socketPath.size() >= sizeof(address.sun_path) ||
      timeoutSeconds <= 0 || settleSeconds <= 0 || (credentialsInSetting && !credentialsFile.empty())) {
    return PageDriverUsage();
  }
  std::string proxyUser, proxyPassword;
  if (!credentialsFile.empty()) {
    std::string error;
    if (!ReadProxyCredentials(credentialsFile, &proxyUser, &proxyPassword, &error)) {
      std::fprintf(stderr, "zz-page-driver: %s\n", error.c_str());
      return 2;
    }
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
  PageDriverChannel page(fd, std::chrono::seconds(settleSeconds));

  int pictures = 0;
  // What the page shows, read in one step so that its parts agree: the name
  // that its picture takes (the dialog, else the survey's question or
  // summary or an onboarding card, else the screen), the screen itself, the
  // error dialog's title while it is up, and whether the screen the last
  // look saw has gone since, with how long it was shown (ms). A page observer (set up on the first look, and again
  // after a reload) notes each screen with the time it came, into the list
  // that the look takes them from.
  struct Look {
    std::string view;
    std::string screen;
    std::string title;  // the error dialog's, while it is up
    bool left = false;
    long long leftAfterMs = 0;
  };
  // The screens that came and went between two looks, unseen by either, each
  // with how long it was shown (ms).
  std::vector<std::pair<std::string, long long>> passed;
  // The screen of the last look.
  std::string lastScreen;
  const auto look = [&page, &passed, &lastScreen]() {
    const std::string answer = page.eval(
        "(function () {"
        " var d = document, b = d.body;"
        " if (!b) return '';"
        // The observer writes into this very list for as long as the page
        // lives: the look below empties it in place and never replaces it.
        " if (!window.zzPageDriverSeen) {"
        "  var notes = window.zzPageDriverSeen = [];"
        "  var note = function () { var c = b.getAttribute('data-current') || '';"
        "   if (!notes.length || notes[notes.length - 1][0] !== c) notes.push([c, Date.now()]); };"
        "  note();"
        "  new MutationObserver(note).observe(b, {attributes: true, attributeFilter: ['data-current']});"
        " }"
        " var screen = b.getAttribute('data-current') || '';"
        " var taken = window.zzPageDriverSeen.splice(0);"
        " if (taken.length) window.zzPageDriverSeen.push(taken[taken.length - 1]);"
        " var ended = taken.slice(0, -1).map(function (s, i) {"
        "  return s[0] + ' ' + (taken[i + 1][1] - s[1]); }).join(',');"
        " var view = screen;"
        " var shown = function (id) { var e = d.getElementById(id); return e && e.offsetParent !== null; };"
        " var step = function (id) { return (d.getElementById(id).textContent.match(/[0-9]+/) || [''])[0]; };"
        " var dialog = ['errorDialog', 'proxyDialog', 'quitDialog', 'lctQuitDialog'].filter(function (id) {"
        "  var e = d.getElementById(id); return e && !e.hidden; })[0];"
        " var title = dialog === 'errorDialog' ? d.getElementById('errorTitle').textContent : '';"
        " if (dialog) view = dialog.slice(0, -6) + '-dialog';"
        " else if (shown('surveyQuestion')) view = 'survey-question-' + step('surveyStep');"
        " else if (shown('surveySummary')) view = 'survey-summary';"
        " else if (shown('onboardingCard')) view = 'onboarding-card-' + step('onboardingStep');"
        " return view + '\t' + screen + '\t' + ended + '\t' + title.replace(/\t/g, ' ');"
        "})()");
    Look seen;
    const size_t first = answer.find('\t');
    const size_t second = first == std::string::npos ? first : answer.find('\t', first + 1);
    const size_t third = second == std::string::npos ? second : answer.find('\t', second + 1);
    if (third == std::string::npos) return seen;
    seen.view = answer.substr(0, first);
    seen.screen = answer.substr(first + 1, second - first - 1);
    seen.title = answer.substr(third + 1);
    lastScreen = seen.screen;
    std::string rest = answer.substr(second + 1, third - second - 1);
    // The first screen that ended is the one the last look saw; the others
    // came and went unseen.
    for (bool lookedAt = true; !rest.empty(); lookedAt = false) {
      const size_t comma = rest.find(',');
      const std::string item = rest.substr(0, comma);
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      const size_t space = item.rfind(' ');
      if (space == std::string::npos) continue;
      const long long ms = std::atoll(item.c_str() + space + 1);
      if (lookedAt) {
        seen.left = true;
        seen.leftAfterMs = ms;
      } else {
        passed.emplace_back(item.substr(0, space), ms);
      }
    }
    return seen;
  };
  // A click as a person makes it: never on the page behind a dialog, never
  // on what is not shown. `target` is a script that finds the element.
  const auto clickOn = [&page](const std::string& target) {
    return page.eval("(function () { var layer = document.getElementById('dialogLayer');"
                     " if (layer && !layer.hidden) return 'behind a dialog';"
                     " var e = " + target + "; if (!e || e.offsetParent === null) return 'not shown';"
                     " e.click(); return 'clicked'; })()");
  };
  const auto click = [&clickOn](const std::string& id, const char* what) {
    const std::string done = clickOn("document.getElementById('" + id + "')");
    if (done == "clicked") {
      std::printf("  clicked %s\n", what);
    } else {
      std::printf("  %s not clicked: %s\n", what, done.empty() ? "no answer from the page" : done.c_str());
    }
    return done == "clicked";
  };
  // A picture of what the page shows once it has settled, named after it.
  // What the page left before it settled, or while its picture was taken, is
  // not pictured (a picture taken then may show the next one): it is named
  // as not taken, with how long the page showed it, and the caller looks
  // again.
  enum class Pictured { kTaken, kNotTaken, kMovedOn };
  const auto picture = [&](const std::string& expected) {
    const std::string screenShown = lastScreen;
    const auto movedOn = [&](const Look& seen, const char* when) {
      if (seen.left && expected == screenShown) {
        std::printf("  picture of %s not taken: the page showed it for only %lld ms\n", expected.c_str(),
                    seen.leftAfterMs);
      } else {
        std::printf("  picture of %s not taken: the page moved on to %s %s\n", expected.c_str(),
                    seen.view.empty() ? "a new page" : seen.view.c_str(), when);
      }
      std::fflush(stdout);
      return Pictured::kMovedOn;
    };
    page.settle("eval");
    if (!page.gone()) {
      const Look before = look();
      if (before.view != expected && !page.gone()) return movedOn(before, "before it settled");
      if (expected == "voriro") page.settle("signin");
    }
    std::string label = expected;
    for (char& c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", pictures + 1);
    const std::string shot = shots + "/" + number + label + ".png";
    const std::string answer = page.ask("shot " + shot);
    if (answer == "ok") {
      const Look after = look();
      if (!page.gone() && (after.left || after.view != expected)) {
        ::unlink(shot.c_str());
        return movedOn(after, "while it was taken");
      }
      ++pictures;
      std::printf("  picture %s\n", shot.c_str());
    } else if (page.gone()) {
      std::printf("  picture %s not taken: the installer had ended\n", shot.c_str());
    } else {
      std::printf("  picture %s not taken: %s\n", shot.c_str(),
                  answer.empty() ? "no answer from the page" : answer.c_str());
    }
    std::fflush(stdout);
    return answer == "ok" ? Pictured::kTaken : Pictured::kNotTaken;
  };
  bool errorMet = false;
  bool opened = false;
  bool progressPictured = false;
  int progressSeen = -1;  // the furthest the bar was seen, while not pictured
  bool signInClicked = false;
  bool voriroPictured = false;
  bool proxyAnswered = false;  // the proxy dialog shown now was answered
  std::string last;
  std::set<std::string> dialogsPictured;
  while (!page.gone() && std::chrono::steady_clock::now() < deadline) {
    const Look seen = look();
    if (page.gone()) break;
    // A screen shown too briefly to settle and be pictured: said so.
    for (const auto& [gone, ms] : passed) {
      if (gone.empty()) continue;
      std::printf("%s\n  picture of %s not taken: the page showed it for only %lld ms\n", gone.c_str(),
                  gone.c_str(), ms);
      last = gone;
    }
    passed.clear();
    const std::string& now = seen.view;
    const std::string& screen = seen.screen;
    if (now.empty()) {
      // The page is still loading.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      continue;
    }
    if (now != last) {
      if (last == "voriro" && !voriroPictured) {
        std::printf("  picture of voriro not taken: no sign-in page was shown below the strip\n");
      }
      last = now;
      signInClicked = false;
      voriroPictured = false;
      proxyAnswered = false;
      std::printf("%s\n", now.c_str());
      std::fflush(stdout);
      // The progress is pictured mid-way and the sign-in once its page is
      // there (below), a dialog once (the quit confirmation hides the error
      // dialog, which may come back after it), the rest as it comes.
      const bool isDialog = now.size() > 7 && now.compare(now.size() - 7, 7, "-dialog") == 0;
      if (now != "progress" && now != "voriro" && (!isDialog || dialogsPictured.insert(now).second) &&
          picture(now) == Pictured::kMovedOn) {
        continue;
      }
    }
    if (now == "error-dialog") {
      const std::string& title = seen.title;
      if (title == "Older version available") {
        page.click("errorPrimary");
        std::printf("  clicked Continue: the older version\n");
      } else if (!errorMet) {
        errorMet = true;
        std::printf("  error: %s (%s)\n", title.c_str(), page.text("errorCode").c_str());
        std::printf("  closing the window\n");
        page.ask("close");
      }
    } else if (now == "quit-dialog") {
      page.click("quitYes");
      std::printf("  quit confirmed\n");
    } else if (now == "proxy-dialog" && !proxyAnswered) {
      proxyAnswered = true;
      if (proxyUser.empty()) {
        errorMet = true;
        if (credentialsInSetting) {
          // The window's setting carried them, and the installer asks only
          // once the proxy has turned them down.
          std::printf("  the proxy refused the user name and password given (--proxy-credentials, in "
                      "the window's proxy setting) and asks for others; closing the window\n");
        } else {
          std::printf("  the proxy asks for a user name and password: none to type (--proxy-credentials); "
                      "closing the window\n");
        }
        page.ask("close");
      } else {
        // Typed into the dialog and sent as a person does; the dialog closes.
        const std::string sent = page.eval(
            "(function () { var d = document;"
            " if (d.getElementById('proxyDialog').hidden) return 'not shown';"
            " d.getElementById('proxyUser').value = " + ScriptString(proxyUser) + ";"
            " d.getElementById('proxyPassword').value = " + ScriptString(proxyPassword) + ";"
            " d.getElementById('proxyLogin').click(); return 'sent'; })()");
        std::printf("  proxy dialog: %s\n", sent == "sent" ? "typed the user name and password, sent"
                                                            : "not answered: it closed first");
      }
    } else if (now == "voriro" && !signInClicked) {
      // The sign-in page below the strip, pictured once it is there; then
      // its Sign in button, as the person signing in presses it.
      if (!voriroPictured &&
          page.signIn("document.readyState === 'complete' && !!document.getElementById('go')") == "true") {
        voriroPictured = true;
        if (picture(now) == Pictured::kMovedOn) continue;
      }
      if (voriroPictured &&
          page.signIn("(function () { var b = document.getElementById('go');"
                      " if (!b) return ''; b.click(); return 'clicked'; })()") == "clicked") {
        signInClicked = true;
        std::printf("  clicked Sign in\n");
      }
    } else if (now == "welcome") {
      click("welcomeContinue", "Continue");
    } else if (now == "gdpr") {
      click("gdprContinue", "Continue");
    } else if (now.rfind("survey-question-", 0) == 0) {
      const std::string question = page.text("surveyText");
      const std::string answer = page.eval("document.querySelector('#surveyAnswers .answer').textContent");
      if (clickOn("document.querySelector('#surveyAnswers .answer')") == "clicked") {
        std::printf("  survey: %s -> %s\n", question.c_str(), answer.c_str());
      }
    } else if (now == "survey-summary") {
      click("surveyContinue", "Continue (survey)");
    } else if (now.rfind("onboarding-card-", 0) == 0) {
      const std::string title = page.text("onboardingCardTitle");
      const std::string next = page.text("onboardingNext");
      if (clickOn("document.getElementById('onboardingNext')") == "clicked") {
        std::printf("  card: %s -> %s\n", title.c_str(), next.c_str());
      }
    } else if (now == "progress" && !progressPictured) {
      const int percent = std::atoi(
          page.eval("document.getElementById('progressBar').getAttribute('aria-valuenow')").c_str());
      const std::string timeLeft = page.text("timeLeft");
      progressSeen = std::max(progressSeen, percent);
      if (percent >= 30 && percent <= 70 && !timeLeft.empty()) {
        progressPictured = true;
        std::printf("  progress %d %%: %s\n", percent, timeLeft.c_str());
        if (picture("progress") == Pictured::kMovedOn) continue;
      }
    } else if (now == "complete" && screen == "complete" && !opened && !page.shown("engagement")) {
      if (click("openZOR", "Open")) opened = true;
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (!page.gone()) {
    std::printf("time-out: the installer still runs\n");
    return 3;
  }
  if (progressSeen >= 0 && !progressPictured) {
    // An install that passes the progress quickly (an offline layout) never
    // shows it mid-way with a time estimate.
    std::printf("  picture of progress not taken: the page showed it only up to %d %%, never mid-way "
                "with a time estimate\n",
                progressSeen);
  }
  std::printf("the installer ended\n");
  return errorMet ? 1 : 0;
}
