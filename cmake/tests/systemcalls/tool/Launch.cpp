// Listed as a known caller in the test: it passes while it calls the system.
#include <spawn.h>
