#pragma once
// Parsed JSON text with typed, exception-raising access (json-c underneath).
//
// A value is a json_object pointer; JSON null is a null pointer; an object's members are its member
// table (lh_table). Values, tables and arrays belong to the tree of the JsonRoot they came from and are
// valid only while a copy of that root lives. A parsed tree is never changed, so roots and their copies
// may be handed between threads.

#include <json-c/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Exception.h"

namespace Common {

class ExJsonPairNotFound final : public ExceptionImpl<ExJsonPairNotFound, Exception> {
 public:
  explicit ExJsonPairNotFound(std::string key) : m_key(std::move(key)) {}
  const std::string& GetKey() const { return m_key; }
  // "ExJsonPairNotFound: key = " and the key.
  const char* what() const noexcept override;

 private:
  std::string m_key;
  mutable std::string m_message;
};

class ExBadInteger final : public ExceptionImpl<ExBadInteger, Exception> {
 public:
  const char* what() const noexcept override { return "ExBadInteger"; }
};

class JsonRoot {
 public:
  class Impl;

  // An empty root: IsNull, Get gives null.
  JsonRoot() = default;

  // Parses the text up to its end or its first NUL byte; text after the first complete value is ignored.
  // A syntax error (an empty text included) throws boost::bad_any_cast. The text "null" gives a root whose
  // IsNull is true.
  static JsonRoot Parse(std::string_view text);
  static JsonRoot Parse(const std::vector<char>& text);

  // Reads the object `text` member by member, so that one large array member never stands in memory as a
  // whole: each element of the top-level member `streamed`, when that is an array, is parsed, handed to
  // `element` and freed before the next is read; every other member goes into the object returned.
  // `element` also gets the length of the element's text (with the white space around it) and that of the
  // text after it, from which a caller can tell about how many elements are still to come. `streamedFound`
  // tells whether such an array was there. A text that is no object, or that has a syntax error anywhere,
  // throws boost::bad_any_cast (an exception of `element` passes on). The whole text is read: nothing may
  // follow the object but white space.
  static JsonRoot ParseStreamingArray(
      std::string_view text, const std::string& streamed,
      const std::function<void(json_object* element, std::size_t elementBytes, std::size_t bytesAfter)>& element,
      bool* streamedFound);

  // The root value; null for an empty root or JSON null.
  json_object* Get() const;
  bool IsNull() const { return Get() == nullptr; }

 private:
  std::shared_ptr<Impl> m_impl;
};

// The member table of an object; null for any other type (and for null).
lh_table* JsonGetObject(json_object* value);
// The table entry of the key; null when missing (or when the table is null).
lh_entry* JsonFindEntry(lh_table* table, const std::string& key);
// The member's value (null for a JSON null); a missing key (or a null table) throws ExJsonPairNotFound.
json_object* JsonGetMember(lh_table* table, const std::string& key);
// The member's value, or null when the key is missing.
json_object* JsonFindMember(lh_table* table, const std::string& key);
// The same for a key that is a C string (a literal): no string is made for the look-up.
lh_entry* JsonFindEntry(lh_table* table, const char* key);
json_object* JsonGetMember(lh_table* table, const char* key);
json_object* JsonFindMember(lh_table* table, const char* key);

bool JsonIsNull(json_object* value);
bool JsonIsInt(json_object* value);

// A string's text; for any other type its JSON text; a null value clears the string.
void JsonGetString(std::string& text, json_object* value);
// The text JsonGetString gives, without a copy: valid while the value lives and is not changed.
std::string_view JsonStringView(json_object* value);
// JsonGetString, then from UTF-8.
void JsonGetWString(std::wstring& text, json_object* value);
// Boolean 0 or 1, a double truncated, an int as it is, a string parsed as a decimal integer (0 when it is
// none), anything else 0.
std::int64_t JsonGetInt64(json_object* value);
// JsonGetInt64; a value outside the signed 32-bit range throws ExBadInteger.
int JsonGetInt(json_object* value);
// true for boolean true, a non-zero number, a non-empty string (so the string "false" is true).
bool JsonGetBool(json_object* value);

// When the key exists: reads the member into `text` / `flag` and returns true. Else false, untouched.
bool JsonTryGetWString(std::wstring& text, lh_table* table, const std::string& key);
bool JsonTryGetBool(bool& flag, lh_table* table, const std::string& key);

// Copies every member of an object into the map (nothing for a value that is no object).
void JsonToMap(json_object* object, std::map<std::string, json_object*>& members);

// The elements of an array value; a value that is no array gives an empty array.
class JsonArray {
 public:
  struct Impl {
    json_object* array = nullptr;  // null when the value is no array
  };

  class const_iterator {
   public:
    const_iterator(std::shared_ptr<const Impl> array, std::size_t index) : m_array(std::move(array)), m_index(index) {}
    json_object* operator*() const;
    const_iterator& operator++() {
      ++m_index;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

   private:
    std::shared_ptr<const Impl> m_array;
    std::size_t m_index;
  };

  explicit JsonArray(json_object* value);

  const_iterator begin() const { return const_iterator(m_impl, 0); }
  const_iterator end() const { return const_iterator(m_impl, size()); }
  std::size_t size() const;

 private:
  std::shared_ptr<const Impl> m_impl;
};

}  // namespace Common
