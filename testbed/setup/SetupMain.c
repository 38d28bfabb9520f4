/* The stand-in per-product setup tool of the desktop-common files
 * (<desktop-common>/ZXBox/Setup). The installer runs it as root once per
 * product of an offline layout: Setup --install=1 --driverXML=<driver XML>.
 *
 * It appends one line per start to <root>/tmp/zz-setup-launched.marker (root:
 * ZADARIZIZO_ROOT) with its user id and its arguments, then exits with the
 * status its scenario names: the number in the driver XML's
 * <StandInExitStatus> element (0 when there is none). A driver XML it cannot
 * read gives 3, a command line without --install=1 and --driverXML= gives 2.
 * Without a private root it records nothing, so it never writes into the real
 * /tmp. */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testbed/RecordLine.h"

static void record(int argc, char** argv) {
  const char* root = getenv("ZADARIZIZO_ROOT");
  if (!root || !*root || strcmp(root, "/") == 0) return;
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/tmp/zz-setup-launched.marker", root);
  if (n <= 0 || (size_t)n >= sizeof path) return;
  char head[64];
  n = snprintf(head, sizeof head, "uid=%u", (unsigned)getuid());
  if (n > 0 && (size_t)n < sizeof head) recordLine(path, head, argc - 1, argv + 1);
}

/* The scenario's exit status from the driver XML; 3 when it cannot be read. */
static int scenarioStatus(const char* driver) {
  int fd = open(driver, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 3;
  char text[65536];
  size_t used = 0;
  while (used < sizeof text - 1) {
    ssize_t n = read(fd, text + used, sizeof text - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += (size_t)n;
  }
  close(fd);
  text[used] = '\0';
  const char* tag = "<StandInExitStatus>";
  const char* at = strstr(text, tag);
  return at ? atoi(at + strlen(tag)) & 0xff : 0;
}

int main(int argc, char** argv) {
  record(argc, argv);
  const char* driver = NULL;
  int install = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--install=1") == 0) install = 1;
    if (strncmp(argv[i], "--driverXML=", 12) == 0) driver = argv[i] + 12;
  }
  if (!install || !driver || !*driver) return 2;
  return scenarioStatus(driver);
}
