// What the sanitized builds of the program are told (nothing in other builds, where no one asks).
// The leak checker: fontconfig and Pango keep their font caches for the life of the process and free them
// with no call GTK makes; the web engine (WebKitGTK and its JavaScript engine, loaded while a dialog shows a
// page) keeps caches of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
// ThreadSanitizer: GDBus (the tray's item and menu) hands its messages between its worker thread and
// the others through GLib's locks, futexes the tool cannot see; GLib, GIO and GTK are not instrumented, so
// the memory they touch through intercepted calls is theirs to order. The program's own accesses and every
// lock are still checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
