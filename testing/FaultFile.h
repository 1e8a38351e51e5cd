#pragma once
// A list of scripted faults as JSON, for the stand-alone server (`hvx_web_standin --faults FILE`), so a
// person can try the client against a misbehaving service by hand. The format is in testing/README.md.
// Test code.

#include "testing/Faults.h"

#include <string>

namespace Testing {

// Adds the faults the JSON list describes to the plan, in order; the number of rules added. Throws
// std::invalid_argument naming the fault for text that is not such a list.
int LoadFaults(FaultPlan& plan, const std::string& jsonText);

}  // namespace Testing
