/*
 * Decides string flags itself and leaves every other JSON type to JsonGetBool.
 */
#include "webapi/transport/JsonFlag.h"

#include <strings.h>

#include "common/Json.h"

namespace HVXClient {

bool JsonGetFlag(json_object* value) {
  if (json_object_get_type(value) != json_type_string) return Common::JsonGetBool(value);
  std::string text;
  Common::JsonGetString(text, value);
  // Only these exact texts are false: "FALSE" gives false, but "00" or " false" gives true.
  return !(text.empty() || text == "0" || strcasecmp(text.c_str(), "false") == 0);
}

bool JsonTryGetFlag(bool& flag, lh_table* table, const std::string& key) {
  lh_entry* entry = Common::JsonFindEntry(table, key);
  if (entry == nullptr) return false;
  // A key holding null is still found, so flag is overwritten.
  flag = JsonGetFlag(static_cast<json_object*>(lh_entry_v(entry)));
  return true;
}

}  // namespace HVXClient
