/* The stand-in desktop application that the stand-in product-install library
 * installs as RUV/Zadarizizo.app. It only leaves a trace that it was started:
 * one line per start appended to <root>/tmp/zz-zadarizizo-launched.marker
 * (root: ZADARIZIZO_ROOT) with its user id and its arguments, then exits 0.
 * Without a private root it does nothing, so it never writes into the real /tmp.
 *
 *   Zadarizizo --version    prints the version and exits 0 */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZZ_APP_VERSION
#define ZZ_APP_VERSION "0"
#endif

static int appendAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    text += n;
    length -= (size_t)n;
  }
  return 0;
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
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return 0;

  char head[64];
  n = snprintf(head, sizeof head, "uid=%u", (unsigned)getuid());
  int failed = n <= 0 || appendAll(fd, head, (size_t)n) != 0;
  for (int i = 1; i < argc && !failed; ++i) {
    failed = appendAll(fd, " ", 1) != 0 || appendAll(fd, argv[i], strlen(argv[i])) != 0;
  }
  if (!failed) appendAll(fd, "\n", 1);
  close(fd);
  return 0;
}
