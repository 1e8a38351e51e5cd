/*
 * The bottom layer: it includes nothing, and both ipc and usertext build on it.
 */
#pragma once
struct Base {};
