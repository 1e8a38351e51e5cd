/*
 * Includes nothing itself; Clock.cpp leads on to Queue.h, and Timer.cpp comes back here.
 */
#pragma once
struct Clock {};
