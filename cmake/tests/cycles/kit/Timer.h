/*
 * Includes nothing itself; Timer.cpp carries the circle on from here to Clock.
 */
#pragma once
struct Timer {};
