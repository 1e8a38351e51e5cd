#pragma once
// A seed description of the stand-in's state as JSON: organizations, members, filespaces with their
// access lists and a starting tree, and the feature list. The stand-alone server reads one from a file;
// tests may use it too. The format is in testing/README.md. Test code.

#include "testing/ServiceModel.h"

#include <string>

namespace Testing {

// Adds everything the seed describes to the model. Throws std::invalid_argument naming the fault for
// text that is not JSON, a member of the wrong type, or seed data the model refuses.
void LoadSeed(ServiceModel& model, const std::string& jsonText);

class JsonReader;

// One item of the seed's "organizations", "members" and "filespaces" lists. The state the stand-alone
// server keeps (ServiceModel::SaveState) writes its items in the same form and reads them back with these.
// Each throws std::invalid_argument naming the member at fault.
OrganizationSeed OrganizationSeedOf(const JsonReader& item);
MemberSeed MemberSeedOf(const JsonReader& item);
FilespaceSeed FilespaceSeedOf(const JsonReader& item);
// A member's "passwordChange" as the seed names it: "none", "onnextlogin" or "required".
const char* PasswordChangeText(PasswordChange change);

// The example the stand-alone server serves without a seed file.
extern const char* const kExampleSeed;

}  // namespace Testing
