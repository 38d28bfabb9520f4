/* The C interface of the maker's messaging library ("VeviraWrapper.dylib"),
 * as the installer calls it. Plain C so that libraries written in C can
 * include it too.
 *
 * - initializeVevira(log, clientName, receive): registers the client; 0 on
 *   success. The library logs through `log` and later delivers incoming
 *   messages to `receive` on a thread of its own; the message and its texts
 *   are valid only during the call.
 * - closeVevira(): ends the registration; no delivery is running or starts
 *   after it returns.
 * - sendMessage(message): copies everything it keeps before returning; safe
 *   to call from several threads at once. The result is not looked at. */
#ifndef ZZ_APP_VEVIRA_ABI_H
#define ZZ_APP_VEVIRA_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VeviraLogFn)(int level, const char* module, const char* component,
                            const char* tag1, const char* tag2, const char* format, ...);

typedef struct VeviraOutgoingMessage {
  const char* messageName;
  const char* messageData;   /* never null: "" when there is none */
  const char* targetName;    /* "CDCS" */
  const char* reservedText;  /* "" */
  unsigned char reservedFlag; /* 0 */
} VeviraOutgoingMessage;

/* The library may add private fields after these two. */
typedef struct VeviraIncomingMessage {
  const char* messageName;
  const char* messageData;
} VeviraIncomingMessage;

typedef void (*VeviraRecvFn)(VeviraIncomingMessage* message);

typedef int (*initializeVevira_fn)(VeviraLogFn log, const char* clientName, VeviraRecvFn receive);
typedef int (*closeVevira_fn)(void);
typedef int (*sendMessage_fn)(VeviraOutgoingMessage* message);

#define VEVIRA_SYMBOL_INITIALIZE "initializeVevira"
#define VEVIRA_SYMBOL_CLOSE "closeVevira"
#define VEVIRA_SYMBOL_SEND_MESSAGE "sendMessage"

#ifdef __cplusplus
}
#endif

#endif /* ZZ_APP_VEVIRA_ABI_H */
