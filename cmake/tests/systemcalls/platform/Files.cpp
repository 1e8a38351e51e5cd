// The stand-ins call the system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
