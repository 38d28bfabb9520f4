/* An in-process messaging library for the wrapper's tests: the three entry
 * points of app/vevira_abi.h plus test hooks, found with dlsym in the loaded
 * copy. Variants: ZZ_OMIT_SEND (no sendMessage), ZZ_INIT_FAILS
 * (initializeVevira answers 1).
 *
 *   fakeInject(name, data)  delivers one incoming message, on the caller's thread
 *   fakeSent(i)             the i-th sent message as "name|data|target|reserved|flag", or NULL
 *   fakeCloseCount()        how often closeVevira was called
 *   fakeClientName()        the client name given to initializeVevira */

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/vevira_abi.h"

#define FAKE_MAX_SENT 64

static pthread_mutex_t fakeMutex = PTHREAD_MUTEX_INITIALIZER;
static VeviraRecvFn fakeReceive;
static char fakeClient[64];
static char* fakeSentTexts[FAKE_MAX_SENT];
static int fakeSentCount;
static int fakeCloses;

int initializeVevira(VeviraLogFn log, const char* clientName, VeviraRecvFn receive) {
  pthread_mutex_lock(&fakeMutex);
  fakeReceive = receive;
  snprintf(fakeClient, sizeof fakeClient, "%s", clientName ? clientName : "(null)");
  pthread_mutex_unlock(&fakeMutex);
  if (log) log(30, "VURO", "FakeVevira", "", "", "registered client %s", fakeClient);
#ifdef ZZ_INIT_FAILS
  return 1;
#else
  return 0;
#endif
}

int closeVevira(void) {
  pthread_mutex_lock(&fakeMutex);
  ++fakeCloses;
  fakeReceive = NULL;
  pthread_mutex_unlock(&fakeMutex);
  return 0;
}

#ifndef ZZ_OMIT_SEND
int sendMessage(VeviraOutgoingMessage* m) {
  if (!m) return 1;
  const char* parts[4] = {m->messageName, m->messageData, m->targetName, m->reservedText};
  size_t length = 8;
  for (int i = 0; i < 4; ++i) length += parts[i] ? strlen(parts[i]) + 1 : 7;
  char* text = malloc(length);
  if (!text) return 1;
  snprintf(text, length, "%s|%s|%s|%s|%d", parts[0] ? parts[0] : "(null)",
           parts[1] ? parts[1] : "(null)", parts[2] ? parts[2] : "(null)",
           parts[3] ? parts[3] : "(null)", (int)m->reservedFlag);
  pthread_mutex_lock(&fakeMutex);
  if (fakeSentCount < FAKE_MAX_SENT) {
    fakeSentTexts[fakeSentCount++] = text;
    text = NULL;
  }
  pthread_mutex_unlock(&fakeMutex);
  free(text);
  return 0;
}
#endif

void fakeInject(const char* name, const char* data) {
  pthread_mutex_lock(&fakeMutex);
  VeviraRecvFn receive = fakeReceive;
  pthread_mutex_unlock(&fakeMutex);
  VeviraIncomingMessage message = {name, data};
  if (receive) receive(&message);
}

const char* fakeSent(int i) {
  pthread_mutex_lock(&fakeMutex);
  const char* text = i >= 0 && i < fakeSentCount ? fakeSentTexts[i] : NULL;
  pthread_mutex_unlock(&fakeMutex);
  return text;
}

int fakeCloseCount(void) {
  pthread_mutex_lock(&fakeMutex);
  int n = fakeCloses;
  pthread_mutex_unlock(&fakeMutex);
  return n;
}

const char* fakeClientName(void) { return fakeClient; }

__attribute__((destructor)) static void fakeFreeSent(void) {
  for (int i = 0; i < fakeSentCount; ++i) free(fakeSentTexts[i]);
  fakeSentCount = 0;
}
