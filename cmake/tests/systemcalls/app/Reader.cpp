// Planted: a product source that calls the system itself.
#include "app/Reader.h"
#include <sys/stat.h>
#include <string>
