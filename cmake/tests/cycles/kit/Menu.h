#pragma once
// Below the circles and in none: it includes the window, which never includes it.
#include "kit/Window.h"
struct Menu {};
