// What the sanitized test programs are told (nothing in other builds, where no one asks).
// AddressSanitizer's leak checker keeps a record of each thread's dynamic TLS blocks from the calls to
// __tls_get_addr it intercepts. GCC 12's checker can read a record that is no longer valid (of a thread
// that has ended, or of a library unloaded since) while it stops the world at exit, and then crashes
// ("Tracer caught signal 11") after every test of the program passed. The programs that load the shell
// libraries and the GNOME Files extension, whose threads use thread_locals of their own, met it. Without
// the interception the checker leaves dynamic TLS out: those thread_locals are counters, a cache of the
// last look-up and a pointer to a scope on the stack, never the only hold on an allocation.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
