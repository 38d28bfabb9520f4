/*
 * Preloaded into the compiler and the linker only, by the launcher that
 * cmake/ZzCompilerHugePages.cmake puts in front of them. It asks the kernel
 * for transparent huge pages on their large anonymous mappings.
 *
 * The compiler's garbage-collected heap grows in 2 MiB chunks that it maps
 * itself, out of reach of glibc's malloc tunables; a large unity file maps
 * over 2 GiB that way. With 4 KiB pages every first touch is a page fault, and
 * on a virtual machine a fault costs several microseconds: about a tenth of a
 * sanitized build's compile time went to them. With huge pages one fault
 * serves 2 MiB. Where the kernel gives no huge pages (enabled=never) nothing
 * changes; what the tools write does not depend on it either way.
 */
#define _GNU_SOURCE
#include <stddef.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { kHugePage = 2 * 1024 * 1024 };

/* The system call itself, not glibc's mmap: no lookup of the next
 * definition, so a call during start-up (or from dlsym's own allocations)
 * cannot recurse. syscall() returns -1 with errno set on failure, which is
 * MAP_FAILED. */
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  void *mapped = (void *)syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
  if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) && length >= kHugePage) {
    /* Advice only: where it cannot be followed the mapping stays as it is. */
    madvise(mapped, length, MADV_HUGEPAGE);
  }
  return mapped;
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));
