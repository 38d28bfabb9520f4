/* The stand-in desktop application that the stand-in product-install library
 * installs as RUV/Zadarizizo.app. It only leaves a trace that it was started:
 * one line per start appended to <root>/tmp/zz-zadarizizo-launched.marker
 * (root: ZADARIZIZO_ROOT) with its user id and its arguments, then exits 0.
 * Without a private root it does nothing, so it never writes into the real /tmp.
 * The product file named by "--inputXmlPath=" is appended, as it was at the
 * start, to <root>/tmp/zz-zadarizizo-productInfo.xml.
 *
 * With ZADARIZIZO_APPS_LOADED_DELAY_MS set (milliseconds, 0 or more), each
 * start, hidden ("--showwindow=false") or visible, then reports that its
 * interface has loaded: after that delay it sends
 * "vevira.SuiteMessage.any.vivo.app.AppsUILoaded" to the installer through
 * the stand-in messaging library's socket (testbed/vevira/VeviraFrames.h).
 * Unset: it never does. Starting it again while an earlier start is still
 * reporting is fine: every start reports for itself.
 *
 *   Zadarizizo --version    prints the version and exits 0 */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "testbed/RecordLine.h"
#include "testbed/vevira/VeviraFrames.h"

#ifndef ZZ_APP_VERSION
#define ZZ_APP_VERSION "0"
#endif

/* Appends (at most 64 KiB of) the product file of this start to the record. */
static void recordProductInfo(const char* root, const char* source) {
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/tmp/zz-zadarizizo-productInfo.xml", root);
  if (n <= 0 || (size_t)n >= sizeof path) return;
  int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return;
  /* The file and its line feed, so that the record takes it with one write. */
  static char text[65536 + 1];
  size_t length = 0;
  while (length < sizeof text - 1) {
    ssize_t got = read(in, text + length, sizeof text - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += (size_t)got;
  }
  close(in);
  int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) return;
  text[length++] = '\n';
  recordAppend(out, text, length);
  close(out);
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("%s\n", ZZ_APP_VERSION);
    return 0;
  }
  const char* root = getenv("ZADARIZIZO_ROOT");
  if (!root || !*root || strcmp(root, "/") == 0) return 0;

  char path[4096];
  int n = snprintf(path, sizeof path, "%s/tmp/zz-zadarizizo-launched.marker", root);
  if (n <= 0 || (size_t)n >= sizeof path) return 0;
  char head[64];
  n = snprintf(head, sizeof head, "uid=%u", (unsigned)getuid());
  if (n <= 0 || (size_t)n >= sizeof head || recordLine(path, head, argc - 1, argv + 1) != 0) return 0;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--inputXmlPath=", 15) == 0) recordProductInfo(root, argv[i] + 15);
  }

  const char* delay = getenv("ZADARIZIZO_APPS_LOADED_DELAY_MS");
  if (delay && *delay) {
    char* end = NULL;
    long ms = strtol(delay, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= 600000) {
      struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
      while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
      int socketFd = veviraConnect();
      if (socketFd >= 0) {
        veviraFrameSend(socketFd, "Zadarizizo", "BFDI",
                        "vevira.SuiteMessage.any.vivo.app.AppsUILoaded", "");
        close(socketFd);
      }
    }
  }
  return 0;
}
