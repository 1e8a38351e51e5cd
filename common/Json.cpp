/*
 * Parses JSON text with json-c and reads values out of the resulting tree. A root and its copies
 * share one tree, which is freed with the last of them; the table, value and array functions only
 * borrow pointers into it. ParseStreamingArray walks the outermost object by hand and uses the
 * tokener for single keys and values, so that elements of one array can be freed as it goes.
 * Look-ups end in JsonFindEntry, which alone tells a missing key from a JSON null.
 */
#include "common/Json.h"

#include <boost/any.hpp>

#include <climits>
#include <limits>

#include "common/Text.h"

namespace Common {

// The message is built on the first call and kept in the exception, so the returned pointer stays
// valid as long as the exception does.
const char* ExJsonPairNotFound::what() const noexcept {
  if (m_message.empty()) m_message = "ExJsonPairNotFound: key = " + m_key;
  return m_message.c_str();
}

// Owns one json-c reference to the tree. Copying is deleted because two owners would release that
// reference twice; JsonRoot shares this object through a shared_ptr instead.
class JsonRoot::Impl {
 public:
  explicit Impl(json_object* root) : m_root(root) {}
  ~Impl() { json_object_put(m_root); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  json_object* Get() const { return m_root; }

 private:
  json_object* m_root;
};

JsonRoot JsonRoot::Parse(std::string_view text) {
  // json-c answers null both for the text "null" and for a syntax error; only the tokener's own error
  // state tells them apart. The text ends at its first NUL byte, as json-c reads it.
  const std::string terminated(text);
  json_tokener* tokener = json_tokener_new();
  if (tokener == nullptr) throw std::bad_alloc();
  // The length -1 makes json-c read up to the NUL, hence the copy: a string_view need not end in
  // one. The NUL also completes a bare number such as 12, which could otherwise go on.
  json_object* root = json_tokener_parse_ex(tokener, terminated.c_str(), -1);
  // Read before the tokener is freed, since the error state lives in it.
  const json_tokener_error error = json_tokener_get_error(tokener);
  json_tokener_free(tokener);
  if (error != json_tokener_success) {
    json_object_put(root);
    throw boost::bad_any_cast();
  }
  JsonRoot result;
  result.m_impl = std::make_shared<Impl>(root);
  return result;
}

JsonRoot JsonRoot::Parse(const std::vector<char>& text) { return Parse(std::string_view(text.data(), text.size())); }

namespace {

// One value read by json-c's tokener from the front of a text, and what it took of it.
class ValueReader {
 public:
  ValueReader() : m_tokener(json_tokener_new()) {
    if (m_tokener == nullptr) throw std::bad_alloc();
  }
  ~ValueReader() { json_tokener_free(m_tokener); }
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  // The value at the front of `text` (owned by the caller; null for JSON null), `used` set to its length.
  // A syntax error or a value the text does not end throws boost::bad_any_cast.
  json_object* Read(std::string_view text, std::size_t& used) {
    // One tokener serves all keys and values of a text; the reset drops the state of the previous
    // one.
    json_tokener_reset(m_tokener);
    json_object* value = json_tokener_parse_ex(m_tokener, text.data(), static_cast<int>(text.size()));
    if (json_tokener_get_error(m_tokener) != json_tokener_success) {
      json_object_put(value);
      throw boost::bad_any_cast();
    }
    // The offset at which parsing stopped, from which the caller goes on in the text.
    used = json_tokener_get_parse_end(m_tokener);
    return value;
  }

 private:
  json_tokener* m_tokener;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text from its first character that is no white space.
std::string_view SkipSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsJsonSpace(text[at])) ++at;
  return text.substr(at);
}

// `text` with the character `c` (after white space) taken off its front; throws when it is not there.
std::string_view Expect(std::string_view text, char c) {
  text = SkipSpace(text);
  if (text.empty() || text.front() != c) throw boost::bad_any_cast();
  return text.substr(1);
}

}  // namespace

// With `streamed` = "items", the text {"n":1,"items":[7,8]} puts n into the result, then calls
// `element` for 7 with 1 byte used and 4 after it ("7,8]}" has 5), and for 8 with 1 and 2.
JsonRoot JsonRoot::ParseStreamingArray(
    std::string_view text, const std::string& streamed,
    const std::function<void(json_object* element, std::size_t elementBytes, std::size_t bytesAfter)>& element,
    bool* streamedFound) {
  // json-c takes the length as an int. Checking the whole text once covers the cast in Read, as
  // later views are only shorter.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw boost::bad_any_cast();
  *streamedFound = false;
  ValueReader reader;
  JsonRoot result;
  // The result owns the object from the start, so a throw further down frees the members gathered
  // so far.
  result.m_impl = std::make_shared<Impl>(json_object_new_object());
  json_object* root = result.m_impl->Get();
  std::size_t used = 0;
  text = Expect(text, '{');
  bool first = true;
  for (;;) {
    text = SkipSpace(text);
    // A closing brace is accepted here only before the first member: {} passes, while in {"a":1,}
    // the brace after the comma is read as a key and fails.
    if (!text.empty() && text.front() == '}' && first) {
      text = text.substr(1);
      break;
    }
    if (!first) text = SkipSpace(Expect(text, ','));
    first = false;
    json_object* key = reader.Read(text, used);
    // The tokener accepts a value of any type, so {1:2} has to be rejected here. The name is
    // copied and the key released before the throw.
    const bool isString = json_object_get_type(key) == json_type_string;
    const std::string name = isString ? json_object_get_string(key) : std::string();
    json_object_put(key);
    if (!isString) throw boost::bad_any_cast();
    text = SkipSpace(Expect(text.substr(used), ':'));
    // Only the first array of this name is streamed. A later one, or a value of another type, is
    // stored like any other member.
    if (name == streamed && !text.empty() && text.front() == '[' && !*streamedFound) {
      *streamedFound = true;
      text = SkipSpace(text.substr(1));
      if (!text.empty() && text.front() == ']') {
        text = text.substr(1);
      } else {
        for (;;) {
          // Frees the element after the call, also when `element` throws; the callback must not
          // keep the pointer without taking its own reference.
          std::unique_ptr<json_object, int (*)(json_object*)> value(reader.Read(text, used), json_object_put);
          element(value.get(), used, text.size() - used);
          text = SkipSpace(text.substr(used));
          if (text.empty()) throw boost::bad_any_cast();
          if (text.front() == ']') {
            text = text.substr(1);
            break;
          }
          text = Expect(text, ',');
        }
      }
    } else {
      json_object* value = reader.Read(text, used);
      // The object takes over the reference to `value`, so it is not released here. A repeated key
      // replaces the earlier value.
      json_object_object_add(root, name.c_str(), value);
      text = text.substr(used);
    }
    text = SkipSpace(text);
    if (!text.empty() && text.front() == '}') {
      text = text.substr(1);
      break;
    }
  }
  if (!SkipSpace(text).empty()) throw boost::bad_any_cast();
  return result;
}

json_object* JsonRoot::Get() const { return m_impl ? m_impl->Get() : nullptr; }

lh_table* JsonGetObject(json_object* value) {
  return json_object_get_type(value) == json_type_object ? json_object_get_object(value) : nullptr;
}

lh_entry* JsonFindEntry(lh_table* table, const std::string& key) { return JsonFindEntry(table, key.c_str()); }

json_object* JsonGetMember(lh_table* table, const std::string& key) { return JsonGetMember(table, key.c_str()); }

json_object* JsonFindMember(lh_table* table, const std::string& key) { return JsonFindMember(table, key.c_str()); }

lh_entry* JsonFindEntry(lh_table* table, const char* key) {
  return table != nullptr ? lh_table_lookup_entry(table, key) : nullptr;
}

json_object* JsonGetMember(lh_table* table, const char* key) {
  lh_entry* entry = JsonFindEntry(table, key);
  if (entry == nullptr) throw ExJsonPairNotFound(key);
  return static_cast<json_object*>(lh_entry_v(entry));
}

// Gives null both for a missing key and for a JSON null; use JsonFindEntry where the difference
// matters.
json_object* JsonFindMember(lh_table* table, const char* key) {
  lh_entry* entry = JsonFindEntry(table, key);
  return entry != nullptr ? static_cast<json_object*>(lh_entry_v(entry)) : nullptr;
}

bool JsonIsNull(json_object* value) { return value == nullptr; }

bool JsonIsInt(json_object* value) { return json_object_get_type(value) == json_type_int; }

std::string_view JsonStringView(json_object* value) {
  if (value == nullptr) return {};
  if (json_object_get_type(value) == json_type_string) {
    // With its length: a string may hold NUL characters ("\u0000").
    return {json_object_get_string(value), static_cast<std::size_t>(json_object_get_string_len(value))};
  }
  // json-c keeps the generated JSON text inside the value, so there is nothing to free here.
  return json_object_get_string(value);
}

void JsonGetString(std::string& text, json_object* value) { text.assign(JsonStringView(value)); }

void JsonGetWString(std::wstring& text, json_object* value) {
  // Straight from the value's bytes: a listing reads a dozen texts for each of its entries.
  text = FromUtf8(JsonStringView(value));
}

std::int64_t JsonGetInt64(json_object* value) { return json_object_get_int64(value); }

int JsonGetInt(json_object* value) {
  // Read as 64 bits because json-c's own 32-bit getter clamps silently: 2147483648 would come back
  // as 2147483647 instead of throwing.
  const std::int64_t number = JsonGetInt64(value);
  if (number < INT_MIN || number > INT_MAX) throw ExBadInteger();
  return static_cast<int>(number);
}

bool JsonGetBool(json_object* value) { return json_object_get_boolean(value) != 0; }

bool JsonTryGetWString(std::wstring& text, lh_table* table, const std::string& key) {
  // Looks for the entry, not the value, so a key holding JSON null counts as found and its null is
  // passed on to JsonGetWString.
  lh_entry* entry = JsonFindEntry(table, key);
  if (entry == nullptr) return false;
  JsonGetWString(text, static_cast<json_object*>(lh_entry_v(entry)));
  return true;
}

bool JsonTryGetBool(bool& flag, lh_table* table, const std::string& key) {
  // A key holding JSON null is found too and sets the flag to false.
  lh_entry* entry = JsonFindEntry(table, key);
  if (entry == nullptr) return false;
  flag = JsonGetBool(static_cast<json_object*>(lh_entry_v(entry)));
  return true;
}

// The map is not cleared first: equal keys are overwritten, others stay. The values are still
// owned by the tree.
void JsonToMap(json_object* object, std::map<std::string, json_object*>& members) {
  if (json_object_get_type(object) != json_type_object) return;
  for (lh_entry* entry = lh_table_head(json_object_get_object(object)); entry != nullptr;
       entry = lh_entry_next(entry)) {
    members[static_cast<const char*>(lh_entry_k(entry))] = static_cast<json_object*>(lh_entry_v(entry));
  }
}

// Borrows the array without taking a reference. For any other type the pointer stays null and
// size() is 0, so begin equals end and no iterator is dereferenced.
JsonArray::JsonArray(json_object* value) {
  auto impl = std::make_shared<Impl>();
  if (json_object_get_type(value) == json_type_array) impl->array = value;
  m_impl = std::move(impl);
}

std::size_t JsonArray::size() const { return m_impl->array != nullptr ? json_object_array_length(m_impl->array) : 0; }

// A JSON null element comes back as a null pointer, so null does not mark the end.
json_object* JsonArray::const_iterator::operator*() const { return json_object_array_get_idx(m_array->array, m_index); }

}  // namespace Common
