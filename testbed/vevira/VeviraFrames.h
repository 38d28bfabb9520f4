/* The stand-in messaging library's wire format, shared by the library (the
 * broker) and its clients (the stand-in desktop service and desktop
 * application). One frame: four fields, each a 4-byte big-endian length and
 * that many bytes: sender, target, name, data. A field is at most
 * VEVIRA_FRAME_FIELD_MAX bytes; a longer one ends the connection.
 *
 * The socket: $ZADARIZIZO_VEVIRA_SOCKET, else <ZADARIZIZO_ROOT>/tmp/vevira.sock;
 * without either, nothing (the stand-ins never use a shared system path). */
#ifndef ZZ_TESTBED_VEVIRA_FRAMES_H
#define ZZ_TESTBED_VEVIRA_FRAMES_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define VEVIRA_FRAME_FIELD_MAX (1u << 20)

typedef struct VeviraFrame {
  char* field[4]; /* sender, target, name, data; each NUL-terminated */
} VeviraFrame;

static inline void veviraFrameFree(VeviraFrame* f) {
  for (int i = 0; i < 4; ++i) {
    free(f->field[i]);
    f->field[i] = NULL;
  }
}

/* The socket path into out; 0 when there is none. */
static inline int veviraSocketPath(char* out, size_t size) {
  const size_t limit = sizeof(((struct sockaddr_un*)0)->sun_path);
  const char* path = getenv("ZADARIZIZO_VEVIRA_SOCKET");
  if (path && *path) {
    int n = snprintf(out, size, "%s", path);
    return n > 0 && (size_t)n < size && (size_t)n < limit;
  }
  const char* root = getenv("ZADARIZIZO_ROOT");
  if (!root || !*root || strcmp(root, "/") == 0) return 0;
  int n = snprintf(out, size, "%s/tmp/vevira.sock", root);
  return n > 0 && (size_t)n < size && (size_t)n < limit;
}

static inline int veviraWriteAll(int fd, const void* data, size_t length) {
  const char* p = (const char*)data;
  while (length > 0) {
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    length -= (size_t)n;
  }
  return 0;
}

static inline int veviraReadAll(int fd, void* data, size_t length) {
  char* p = (char*)data;
  while (length > 0) {
    ssize_t n = recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    length -= (size_t)n;
  }
  return 0;
}

/* The encoded frame (malloc'd) and its size in *size; NULL on failure. */
static inline char* veviraFrameEncode(const char* const fields[4], size_t* size) {
  size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    size_t n = fields[i] ? strlen(fields[i]) : 0;
    if (n > VEVIRA_FRAME_FIELD_MAX) return NULL;
    total += 4 + n;
  }
  char* out = (char*)malloc(total);
  if (!out) return NULL;
  char* p = out;
  for (int i = 0; i < 4; ++i) {
    uint32_t n = fields[i] ? (uint32_t)strlen(fields[i]) : 0;
    p[0] = (char)(n >> 24);
    p[1] = (char)(n >> 16);
    p[2] = (char)(n >> 8);
    p[3] = (char)n;
    if (n) memcpy(p + 4, fields[i], n);
    p += 4 + n;
  }
  *size = total;
  return out;
}

static inline int veviraFrameSend(int fd, const char* sender, const char* target,
                                  const char* name, const char* data) {
  const char* const fields[4] = {sender, target, name, data};
  size_t size = 0;
  char* bytes = veviraFrameEncode(fields, &size);
  if (!bytes) return -1;
  int rc = veviraWriteAll(fd, bytes, size);
  free(bytes);
  return rc;
}

/* 0 with a frame, -1 at the end of the connection or on a bad frame. */
static inline int veviraFrameRead(int fd, VeviraFrame* f) {
  memset(f, 0, sizeof *f);
  for (int i = 0; i < 4; ++i) {
    unsigned char head[4];
    if (veviraReadAll(fd, head, 4) != 0) break;
    uint32_t n = ((uint32_t)head[0] << 24) | ((uint32_t)head[1] << 16) |
                 ((uint32_t)head[2] << 8) | head[3];
    if (n > VEVIRA_FRAME_FIELD_MAX) break;
    f->field[i] = (char*)malloc(n + 1);
    if (!f->field[i] || (n && veviraReadAll(fd, f->field[i], n) != 0)) break;
    f->field[i][n] = '\0';
    if (i == 3) return 0;
  }
  veviraFrameFree(f);
  return -1;
}

/* A connected client socket, or -1. */
static inline int veviraConnect(void) {
  char path[sizeof(((struct sockaddr_un*)0)->sun_path)];
  if (!veviraSocketPath(path, sizeof path)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, strlen(path));
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

#endif /* ZZ_TESTBED_VEVIRA_FRAMES_H */
