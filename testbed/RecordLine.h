/* Lines appended to the records that the stand-in programs leave for the
 * tests (marker files, journals). Tests read a record while it is being
 * written, so each line goes with one write() on a descriptor opened with
 * O_APPEND: a reader sees a line whole or not at all, and several writers of
 * one record never mix their lines. C, for the stand-ins written in C. */
#ifndef ZZ_TESTBED_RECORD_LINE_H
#define ZZ_TESTBED_RECORD_LINE_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Appends `length` bytes at once; a short write (a full disk) goes on with
 * the rest. 0 on success. */
static inline int recordAppend(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    text += n;
    length -= (size_t)n;
  }
  return 0;
}

/* Appends `length` bytes to the record at `path` (made 0644 when missing,
 * never through a link) with one write. 0 on success. */
static inline int recordText(const char* path, const char* text, size_t length) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const int result = recordAppend(fd, text, length);
  close(fd);
  return result;
}

/* Appends "<head> <words[0]> ... <words[count - 1]>\n" to the record at
 * `path` as recordText does. 0 on success. */
static inline int recordLine(const char* path, const char* head, int count, char* const* words) {
  size_t length = strlen(head) + 1;
  for (int i = 0; i < count; ++i) length += 1 + strlen(words[i]);
  char* line = (char*)malloc(length);
  if (!line) return -1;
  size_t used = strlen(head);
  memcpy(line, head, used);
  for (int i = 0; i < count; ++i) {
    const size_t word = strlen(words[i]);
    line[used++] = ' ';
    memcpy(line + used, words[i], word);
    used += word;
  }
  line[used++] = '\n';
  const int result = recordText(path, line, used);
  free(line);
  return result;
}

#endif
