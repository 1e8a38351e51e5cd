#pragma once
// How the web client reads a flag of the service's JSON. The service writes flags as JSON booleans,
// but some answers carry them as texts; the foundation's rule ("a non-empty string is true") would read
// the text "false" as true, so the client reads flags by this rule instead:
// - a boolean is itself; null is false; a number is true when not zero;
// - a string is false when it is empty, "0" or "false" (any case), true otherwise;
// - anything else (an object, an array) is false.

#include <json-c/json.h>

#include <string>

namespace HVXClient {

bool JsonGetFlag(json_object* value);
// When the key exists: reads the member into `flag` and returns true. Else false, `flag` untouched.
bool JsonTryGetFlag(bool& flag, lh_table* table, const std::string& key);

}  // namespace HVXClient
