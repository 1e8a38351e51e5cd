#pragma once
// The text the manager's sync log gives the failure attached to a synchronization's event.

#include <string>

#include "common/Exception.h"

// The text a user reads for the failure; empty for a mirror's folder that is gone or replaced, whose event
// names the folder and says what happened in words of its own (its failure only tells the mirror which
// event it is).
std::wstring SyncFailureText(const Common::Exception& failure);
