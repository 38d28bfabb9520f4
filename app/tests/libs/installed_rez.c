/* A tiny product-install library for the installed-version query's tests.
 * Its answers are scripted by files in the utilities folder it is given:
 *   test-create-fails   rez_createLibraryRef fails
 *   test-packages.xml   the text rez_getInstalledPackagesInfo returns (missing:
 *                       status 5, package not installed)
 * When ZZ_TEST_REZ_LOADED_MARKER names a file, loading the library creates it.
 * Built with ZZ_OMIT_FREE it lacks rez_freeLibraryRef. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app/rez_abi.h"

struct TestRef {
  char* xml;
};

__attribute__((constructor)) static void markLoaded(void) {
  const char* marker = getenv("ZZ_TEST_REZ_LOADED_MARKER");
  if (marker && *marker) {
    FILE* f = fopen(marker, "a");
    if (f) fclose(f);
  }
}

static char* readAll(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t size = 0, capacity = 256;
  char* text = malloc(capacity);
  for (;;) {
    if (!text) break;
    size_t n = fread(text + size, 1, capacity - size - 1, f);
    size += n;
    if (n == 0) break;
    if (size + 1 == capacity) {
      char* bigger = realloc(text, capacity * 2);
      if (!bigger) {
        free(text);
        text = NULL;
        break;
      }
      text = bigger;
      capacity *= 2;
    }
  }
  fclose(f);
  if (text) text[size] = '\0';
  return text;
}

int32_t rez_createLibraryRef(void** outRef, const char* utilitiesFolder) {
  if (!outRef || !utilitiesFolder) return REZ_STATUS_INVALID_ARGUMENTS;
  char path[4096];
  snprintf(path, sizeof path, "%s/test-create-fails", utilitiesFolder);
  if (access(path, F_OK) == 0) return REZ_STATUS_ERROR;
  struct TestRef* ref = calloc(1, sizeof *ref);
  if (!ref) return REZ_STATUS_ERROR;
  snprintf(path, sizeof path, "%s/test-packages.xml", utilitiesFolder);
  ref->xml = readAll(path);
  *outRef = ref;
  return REZ_STATUS_SUCCESS;
}

int32_t rez_getInstalledPackagesInfo(void* ref, char** outXml) {
  struct TestRef* r = ref;
  if (!r || !outXml) return REZ_STATUS_INVALID_LIBRARY_REF;
  if (!r->xml) return REZ_STATUS_PACKAGE_NOT_INSTALLED;
  *outXml = r->xml;
  return REZ_STATUS_SUCCESS;
}

#ifndef ZZ_OMIT_FREE
void rez_freeLibraryRef(void** ref) {
  if (!ref || !*ref) return;
  struct TestRef* r = *ref;
  free(r->xml);
  free(r);
  *ref = NULL;
}
#endif
