/*
 * A plain target for the include in ipc/Loose.cpp; it includes nothing itself.
 */
#pragma once
struct Thing {};
