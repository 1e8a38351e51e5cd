// Another library's file is in no circle of the kit's, whatever it includes.
#include "app/Main.h"
#include "kit/Desktop.h"
