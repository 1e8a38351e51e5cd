#pragma once
// Typed reading of the stand-in's JSON input files (the seed, the fault list) with json-c, every
// message naming the member at fault. Test code.

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

// The parsed text; throws std::invalid_argument ("<what> is not JSON: ...") when it does not parse.
inline std::unique_ptr<json_object, decltype(&json_object_put)> ParseJson(const std::string& text,
                                                                          const std::string& what) {
  json_tokener_error error = json_tokener_success;
  std::unique_ptr<json_object, decltype(&json_object_put)> root(json_tokener_parse_verbose(text.c_str(), &error),
                                                                &json_object_put);
  if (!root) throw std::invalid_argument(what + " is not JSON: " + json_tokener_error_desc(error));
  return root;
}

// Typed reading of one JSON object, with the path of the member in every message.
class JsonReader {
 public:
  JsonReader(json_object* object, std::string where) : object_(object), where_(std::move(where)) {
    if (!json_object_is_type(object_, json_type_object)) throw std::invalid_argument(where_ + " is not an object");
  }
  json_object* Find(const char* key, json_type type) const {
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object_, key, &member) || !member) return nullptr;
    if (!json_object_is_type(member, type)) throw std::invalid_argument(where_ + "." + key + " has the wrong type");
    return member;
  }
  std::string Text(const char* key, const std::string& fallback = "") const {
    json_object* member = Find(key, json_type_string);
    return member ? json_object_get_string(member) : fallback;
  }
  std::string Required(const char* key) const {
    if (!Find(key, json_type_string)) throw std::invalid_argument(where_ + "." + key + " is missing");
    return Text(key);
  }
  bool Bool(const char* key, bool fallback) const {
    json_object* member = Find(key, json_type_boolean);
    return member ? json_object_get_boolean(member) : fallback;
  }
  int Int(const char* key, int fallback) const {
    json_object* member = Find(key, json_type_int);
    return member ? json_object_get_int(member) : fallback;
  }
  // A whole number from 0 up; `fallback` when the member is missing.
  std::int64_t Count(const char* key, std::int64_t fallback) const {
    json_object* member = Find(key, json_type_int);
    if (!member) return fallback;
    std::int64_t value = json_object_get_int64(member);
    if (value < 0) throw std::invalid_argument(where_ + "." + key + " is negative");
    return value;
  }
  // Refuses a member whose name is not among the known ones (a misspelt key would otherwise go unseen).
  void KnownKeys(const std::vector<std::string>& known) const {
    json_object_object_foreach(object_, name, value) {
      (void)value;
      bool isKnown = false;
      for (const auto& key : known) isKnown = isKnown || key == name;
      if (!isKnown) throw std::invalid_argument(where_ + "." + name + " is not a known member");
    }
  }
  std::vector<json_object*> Array(const char* key) const {
    std::vector<json_object*> items;
    if (json_object* array = Find(key, json_type_array))
      for (std::size_t i = 0; i < json_object_array_length(array); ++i)
        items.push_back(json_object_array_get_idx(array, i));
    return items;
  }
  std::vector<std::pair<std::string, json_object*>> Members(const char* key) const {
    std::vector<std::pair<std::string, json_object*>> members;
    if (json_object* object = Find(key, json_type_object)) {
      json_object_object_foreach(object, name, value) members.emplace_back(name, value);
    }
    return members;
  }
  const std::string& Where() const { return where_; }

 private:
  json_object* object_;
  std::string where_;
};

inline std::string TextOf(json_object* value, const std::string& where) {
  if (!json_object_is_type(value, json_type_string)) throw std::invalid_argument(where + " is not a text");
  return json_object_get_string(value);
}

}  // namespace Testing
