// ThreadSanitizer's options for this test program only. GDBus (the tray's item and menu, and the tests'
// own bus peers) hands its messages between its "gdbus" worker thread and the others through GLib's locks,
// which are futexes the tool cannot see, so what the worker frees looks unordered with the thread that made
// it. GLib, GIO and GTK are not instrumented: the memory they touch through intercepted calls (malloc, free,
// memcpy) is theirs to order. This program's own accesses, and every lock, are still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
