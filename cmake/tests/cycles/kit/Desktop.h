/*
 * Includes the window below it, while Window.cpp includes this header back, which closes the
 * circle.
 */
#pragma once
#include "kit/Window.h"
struct Desktop {};
