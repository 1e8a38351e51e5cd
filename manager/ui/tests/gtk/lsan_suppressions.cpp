// The leak checker's suppressions for this test program only: fontconfig and Pango keep their font caches
// for the life of the process and free them with no call GTK makes; the web engine (WebKitGTK and its
// JavaScript engine, loaded while a dialog shows a page) keeps caches of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
