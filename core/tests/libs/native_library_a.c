// Test library for NativeLibrary: exports f(), returning 1.
int f(void);
int f(void) { return 1; }
