/* The stand-in log-collector tool, built into "Log Collector tool.app" and
 * signed by the build (see README.md). Called as
 *
 *   "Log Collector tool" sourceApp=ZAZ hostName=BFDI configFile=<path>
 *
 * it leaves a trace that it ran, reads the configuration, requires the token
 * file the configuration names, writes "ZaruzLogs_<pid>.zip" (an empty ZIP)
 * into Library/Logs/LCT of its user's home and exits with the code its
 * scenario gives. Root: ZADARIZIZO_ROOT; without a private root it writes
 * nothing and exits 70, so it never touches a real home. */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "testbed/RecordLine.h"

enum {
  kExitUsage = 64,
  kExitConfig = 65,
  kExitToken = 66,
  kExitNoRoot = 70,
  kExitArchive = 73,
  kExitScenario = 78,
};

#define LCT_MAX_TEXT (64 * 1024)
#define LCT_SCENARIO "LogCollectorTool.scenario"

static int lctWriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    text += n;
    length -= (size_t)n;
  }
  return 0;
}

/* A regular file of at most LCT_MAX_TEXT bytes, never through a link; the
 * caller frees the text. NULL when it cannot be read. */
static char* lctReadText(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LCT_MAX_TEXT) {
    close(fd);
    return NULL;
  }
  char* text = malloc((size_t)st.st_size + 1);
  size_t done = 0;
  while (text && done < (size_t)st.st_size) {
    ssize_t n = read(fd, text + done, (size_t)st.st_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  if (text) text[done] = '\0';
  return text;
}

/* One line "<pid> uid=<uid> <arguments>" appended to <root>/tmp/zz-lct-run.marker. */
static void lctLeaveMarker(const char* root, int argc, char** argv) {
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/tmp/zz-lct-run.marker", root);
  if (n <= 0 || (size_t)n >= sizeof path) return;
  char head[64];
  n = snprintf(head, sizeof head, "%ld uid=%u", (long)getpid(), (unsigned)getuid());
  if (n > 0 && (size_t)n < sizeof head) recordLine(path, head, argc - 1, argv + 1);
}

/* The value attribute of the <log id="DOV" ...> element, with the five
 * predefined entities decoded, into out. 0 on success. */
static int lctTokenPath(const char* config, char* out, size_t size) {
  const char* log = strstr(config, "id=\"DOV\"");
  if (!log) return -1;
  const char* end = strchr(log, '>');
  const char* value = strstr(log, "value=\"");
  if (!value || (end && value > end)) {
    /* The attribute may stand before id. */
    const char* start = log;
    while (start > config && *start != '<') --start;
    value = strstr(start, "value=\"");
    if (!value || (end && value > end)) return -1;
  }
  value += strlen("value=\"");
  size_t used = 0;
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  while (*value && *value != '"') {
    char c = *value++;
    if (c == '&') {
      size_t i = 0;
      for (; i < sizeof kEntities / sizeof kEntities[0]; ++i) {
        size_t len = strlen(kEntities[i].entity);
        if (strncmp(value - 1, kEntities[i].entity, len) == 0) {
          c = kEntities[i].c;
          value += len - 1;
          break;
        }
      }
      if (i == sizeof kEntities / sizeof kEntities[0]) return -1;
    }
    if (used + 1 >= size) return -1;
    out[used++] = c;
  }
  if (*value != '"' || used == 0) return -1;
  out[used] = '\0';
  return 0;
}

struct LctScenario {
  int exitCode;
  int archive;
  char waitFor[PATH_MAX];
};

/* Lines "exit=<0..255>", "archive=yes|no", "waitFor=<path>"; blank lines and
 * lines starting with '#' are skipped. Anything else is refused, so that a
 * misspelt scenario never passes silently. 0 on success. */
static int lctParseScenario(char* text, struct LctScenario* s) {
  for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    if (len == 0 || line[0] == '#') continue;
    char* eq = strchr(line, '=');
    if (!eq) return -1;
    *eq = '\0';
    const char* value = eq + 1;
    if (strcmp(line, "exit") == 0) {
      char* end = NULL;
      long code = strtol(value, &end, 10);
      if (!*value || *end || code < 0 || code > 255) return -1;
      s->exitCode = (int)code;
    } else if (strcmp(line, "archive") == 0) {
      if (strcmp(value, "yes") != 0 && strcmp(value, "no") != 0) return -1;
      s->archive = strcmp(value, "yes") == 0;
    } else if (strcmp(line, "waitFor") == 0) {
      if (value[0] != '/' || strlen(value) >= sizeof s->waitFor) return -1;
      strcpy(s->waitFor, value);
    } else {
      return -1;
    }
  }
  return 0;
}

/* The folder of path ("" for a bare name) into out. */
static void lctFolderOf(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  size_t len = slash ? (size_t)(slash - path) : 0;
  if (len >= size) len = 0;
  memcpy(out, path, len);
  out[len] = '\0';
}

/* The scenario, first match wins: beside the running bundle (a run from the
 * build tree or a package folder), then in the configuration's folder, where
 * the installer unpacked the downloaded package (it runs a checked copy of
 * the bundle from elsewhere). No file: exit 0 with an archive. */
static int lctLoadScenario(const char* configPath, struct LctScenario* s) {
  s->exitCode = 0;
  s->archive = 1;
  s->waitFor[0] = '\0';
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  char folders[2][PATH_MAX];
  folders[0][0] = '\0';
  if (n > 0) {
    exe[n] = '\0';
    /* .../X.app/Contents/MacOS/tool -> ... */
    for (int up = 0; up < 4; ++up) {
      char* slash = strrchr(exe, '/');
      if (!slash) break;
      *slash = '\0';
    }
    snprintf(folders[0], sizeof folders[0], "%s", exe);
  }
  lctFolderOf(configPath, folders[1], sizeof folders[1]);
  for (int i = 0; i < 2; ++i) {
    if (!folders[i][0]) continue;
    char path[PATH_MAX];
    int len = snprintf(path, sizeof path, "%s/" LCT_SCENARIO, folders[i]);
    if (len <= 0 || (size_t)len >= sizeof path) continue;
    if (access(path, F_OK) != 0) continue;
    char* text = lctReadText(path);
    int rc = text ? lctParseScenario(text, s) : -1;
    free(text);
    return rc;
  }
  return 0;
}

/* mkdir -p of path below the existing prefix, new folders mode 0700. */
static int lctMakeFolders(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    int rc = mkdir(path, 0700);
    *p = '/';
    if (rc != 0 && errno != EEXIST) return -1;
  }
  return mkdir(path, 0700) == 0 || errno == EEXIST ? 0 : -1;
}

/* An empty ZIP (its end-of-central-directory record only), made new. */
static int lctWriteArchive(const char* root) {
  struct passwd* pw = getpwuid(getuid());
  if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return -1;
  char folder[PATH_MAX];
  int n = snprintf(folder, sizeof folder, "%s%s/Library/Logs/LCT", root, pw->pw_dir);
  if (n <= 0 || (size_t)n >= sizeof folder || lctMakeFolders(folder) != 0) return -1;
  char path[PATH_MAX];
  n = snprintf(path, sizeof path, "%s/ZaruzLogs_%ld.zip", folder, (long)getpid());
  if (n <= 0 || (size_t)n >= sizeof path) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  static const char kEmptyZip[22] = {'P', 'K', 5, 6};
  int rc = lctWriteAll(fd, kEmptyZip, sizeof kEmptyZip);
  if (close(fd) != 0) rc = -1;
  return rc;
}

int main(int argc, char** argv) {
  const char* root = getenv("ZADARIZIZO_ROOT");
  if (!root || !*root || strcmp(root, "/") == 0) return kExitNoRoot;
  lctLeaveMarker(root, argc, argv);

  const char* prefix = "configFile=";
  if (argc != 4 || strcmp(argv[1], "sourceApp=ZAZ") != 0 || strcmp(argv[2], "hostName=BFDI") != 0 ||
      strncmp(argv[3], prefix, strlen(prefix)) != 0) {
    fprintf(stderr, "usage: %s sourceApp=ZAZ hostName=BFDI configFile=<path>\n", argv[0]);
    return kExitUsage;
  }
  const char* configPath = argv[3] + strlen(prefix);
  char* config = lctReadText(configPath);
  char tokenPath[PATH_MAX];
  int rc = config ? lctTokenPath(config, tokenPath, sizeof tokenPath) : -1;
  free(config);
  if (rc != 0) return kExitConfig;
  char* token = lctReadText(tokenPath);
  int tokenOk = token && token[0] != '\0';
  free(token);
  if (!tokenOk) return kExitToken;

  struct LctScenario scenario;
  if (lctLoadScenario(configPath, &scenario) != 0) return kExitScenario;
  /* Waits (at most two minutes) until the file exists: a test stands for a
   * long collection this way. */
  for (int i = 0; scenario.waitFor[0] && i < 6000 && access(scenario.waitFor, F_OK) != 0; ++i) {
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  if (scenario.archive && lctWriteArchive(root) != 0) return kExitArchive;
  return scenario.exitCode;
}
