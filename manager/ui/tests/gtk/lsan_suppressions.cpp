// The leak checker's suppressions for this test program only: fontconfig and Pango keep their font caches
// for the life of the process and free them with no call GTK makes.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpangoft2-1.0.so\n";
}
