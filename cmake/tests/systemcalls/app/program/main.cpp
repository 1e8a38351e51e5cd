// Planted: a program's folder below a library's is product code too.
#include <signal.h>
