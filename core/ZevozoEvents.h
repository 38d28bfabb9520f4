#pragma once
// Auto-reset events: SetEvnt sets the event and wakes one waiter; a wait that
// finds the event set consumes the set, so after every WaitforEvent the event is
// not set. A set that no wait has consumed stays until the next wait; two sets
// before a wait count as one. Any thread (or callback) may set.
//
// Log lines go through the framework log callback (module "ZevozoUtils").

struct Zevozo_Event_t;

// A new event, not set; null when it cannot be created (logged).
Zevozo_Event_t* CreateEvnt();

// Sets the event: 0. A null event is logged and gives -1.
int SetEvnt(Zevozo_Event_t* event);

// Waits for the event to be set and consumes the set.
// timeoutMs: -1 waits without a limit; 0 only looks; other values wait at most
// that many milliseconds (measured on the monotonic clock). Negative values
// other than -1 are taken as 0.
// Returns 0 when the event was set (also when the set came with the time-out),
// 1 when the time-out passed with the event not set, 2 for a null event or a
// failed wait.
int WaitforEvent(Zevozo_Event_t* event, int timeoutMs);

// Destroys and frees the event: 0. A null event is logged and gives -1. No
// thread may be waiting on it.
int DestroyEvent(Zevozo_Event_t* event);
