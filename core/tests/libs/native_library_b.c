// Test library for NativeLibrary: exports f(), returning 2.
int f(void);
int f(void) { return 2; }
