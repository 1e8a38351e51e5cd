// What the sanitized builds of the host are told (nothing in other builds, where no one asks).
// AddressSanitizer's leak checker keeps a record of each thread's dynamic TLS blocks from the calls to
// __tls_get_addr it intercepts. A library the host has unloaded leaves its record behind, and GCC 12's
// checker read that stale record at the exit of every host whose libraries had used a thread_local of their
// own, and crashed ("Tracer caught signal 11"). Without the interception the checker leaves dynamic TLS out:
// the libraries' thread_locals are counters and a pointer to a scope on the stack, never the only hold on
// an allocation.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
