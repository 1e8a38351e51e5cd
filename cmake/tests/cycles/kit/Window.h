#pragma once
// The lower file of the planted circle of two: its source reaches up to the desktop that holds it.
struct Window {};
