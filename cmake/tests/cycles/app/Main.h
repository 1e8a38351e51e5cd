#pragma once
#include "kit/Menu.h"
