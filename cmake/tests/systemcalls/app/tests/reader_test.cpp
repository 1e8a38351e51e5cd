// Tests call the system as they like.
#include <unistd.h>
