#pragma once
// JSON archives: a record describes itself once as a sequence of BeginObject, Key, Value and EndObject
// calls; OutArchiveJSON writes that sequence as indented JSON text, InArchiveJSON reads it back from a
// parsed tree by making the same calls with references. One archive belongs to one thread.
//
// The text OutArchiveJSON writes (UTF-8) is a stored file format and never changes: every member on a
// line of its own, indented by one TAB per level, as "key": value; members separated by a comma at the
// end of the line; CR LF line breaks; the closing brace of a non-empty object on its own line, indented
// like the object's line; CR LF after the outermost closing brace; an empty object is "{}". Values: int
// and 64-bit int in decimal, true/false, strings in double quotes, date-times as "YYYY-MM-DD hh:mm:ss".
// In keys and strings only backspace, TAB, LF, form feed, CR, '"' and '\' are escaped (\b \t \n \f \r
// \" \\); every other byte is copied unchanged.

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/DateTime.h"
#include "common/Exception.h"
#include "common/Json.h"
#include "common/ReadWrite.h"

namespace Common {

class OutArchive {
 public:
  virtual ~OutArchive() = default;
  virtual void BeginObject() = 0;
  virtual void EndObject() = 0;
  virtual void Key(const std::string& key) = 0;
  virtual void Value(const DateTime& value) = 0;
  virtual void Value(const std::wstring& value) = 0;
  virtual void Value(const std::string& value) = 0;
  virtual void Value(bool value) = 0;
  virtual void Value(std::int64_t value) = 0;
  virtual void Value(int value) = 0;

  // A literal would otherwise turn into a bool.
  void Value(const char* value) { Value(std::string(value)); }
  void Value(const wchar_t* value) { Value(std::wstring(value)); }
  // Every other integer type (unsigned, std::size_t, long long ...) is written as a 64-bit number; a value
  // beyond its range throws std::overflow_error rather than turn negative.
  template <class Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) void Value(Integer value) {
    if (!std::in_range<std::int64_t>(value)) throw std::overflow_error("integer beyond 64 signed bits");
    Value(static_cast<std::int64_t>(value));
  }
};

class InArchive {
 public:
  // Returns the previous flags.
  virtual int SetFlags(int flags) = 0;
  virtual ~InArchive() = default;
  virtual void BeginObject() = 0;
  virtual void EndObject() = 0;
  virtual void Key(const std::string& key) = 0;
  virtual void Value(DateTime& value) = 0;
  virtual void Value(std::wstring& value) = 0;
  virtual void Value(std::string& value) = 0;
  virtual void Value(bool& value) = 0;
  virtual void Value(std::int64_t& value) = 0;
  virtual void Value(int& value) = 0;

  // Every other integer type (unsigned, std::size_t, long long ...) is read as a 64-bit number; a number
  // the type cannot hold leaves the field as it was, as for an int.
  template <class Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) void Value(Integer& value) {
    // Starts from the field itself, so a member that is not read leaves it as it was; a field beyond the
    // 64-bit range (only an unsigned one can be) starts from a number no unsigned type takes back.
    std::int64_t number = std::in_range<std::int64_t>(value) ? static_cast<std::int64_t>(value)
                                                             : std::numeric_limits<std::int64_t>::min();
    Value(number);
    if (std::in_range<Integer>(number)) value = static_cast<Integer>(number);
  }
};

// A failure to read an archive. Codes: 0 entering an object, 1 int, 2 64-bit int, 3 bool, 4 string,
// 6 date-time conversion, 7 key missing (the key is kept).
class ExInArchive final : public ExceptionImpl<ExInArchive, Exception> {
 public:
  enum Code { EnterObject = 0, Int = 1, Int64 = 2, Bool = 3, String = 4, DateTimeText = 6, KeyMissing = 7 };
  explicit ExInArchive(int code, std::string key = {}) : m_code(code), m_key(std::move(key)) {}
  int GetCode() const { return m_code; }
  const std::string& GetKey() const { return m_key; }
  const char* what() const noexcept override { return "ExInArchive"; }

 private:
  int m_code;
  std::string m_key;
};

// Writes to `sink` (not owned; must outlive the archive) as each call comes. Errors of the sink
// propagate unchanged. An EndObject without its BeginObject throws std::logic_error.
class OutArchiveJSON final : public OutArchive {
 public:
  explicit OutArchiveJSON(IWrite& sink) : m_sink(sink) {}

  using OutArchive::Value;
  void BeginObject() override;
  void EndObject() override;
  void Key(const std::string& key) override;
  void Value(const DateTime& value) override;
  void Value(const std::wstring& value) override;
  void Value(const std::string& value) override;
  void Value(bool value) override;
  void Value(std::int64_t value) override;
  void Value(int value) override;

 private:
  void Put(const std::string& text);
  void WriteValue(const std::string& text);
  std::string Indent() const;

  IWrite& m_sink;
  int m_depth = 0;
  std::string m_pending;  // separator text not yet written
  bool m_hasMembers = false;
};

// Reads from a parsed tree (which must outlive the archive). Reading is lenient by design: a member that
// is missing leaves the record's field as it was (wide strings become empty), a value of another type is
// read by json-c's conversion rules, and an int member outside the 32-bit range is skipped. With the flags
// below the remaining errors are ignored too. An EndObject without its BeginObject throws std::logic_error.
class InArchiveJSON final : public InArchive {
 public:
  enum Flags {
    MissingKeyIsNoError = 1,
    IgnoreConversionErrors = 2,
  };

  InArchiveJSON(json_object* root, int flags) : m_current(root), m_flags(flags) {}

  using InArchive::Value;
  int SetFlags(int flags) override;
  void BeginObject() override;
  void EndObject() override;
  void Key(const std::string& key) override;
  void Value(DateTime& value) override;
  void Value(std::wstring& value) override;
  void Value(std::string& value) override;
  void Value(bool& value) override;
  void Value(std::int64_t& value) override;
  void Value(int& value) override;

 private:
  void Fail(int code, const std::string& key = {}) const;
  // Hands the selected value to `read` (nothing when none is selected) and deselects it; a standard
  // exception of `read` is the failure `code`.
  template <class Read>
  void ReadCurrent(int code, Read read);

  json_object* m_current;  // selected by the last Key (the root before the first BeginObject); null: nothing
  int m_flags;
  std::vector<lh_table*> m_stack;  // the enclosing objects' member tables
  lh_table* m_object = nullptr;    // the member table being read; null: keys find nothing
};

// An object of an archive as a scope: BeginObject on construction, EndObject on destruction. When the
// scope is left by an exception the object is not closed (the text is abandoned anyway), so the destructor
// throws only the archive's own error, and only on a normal exit.
template <class Archive>
class ObjectScope {
 public:
  explicit ObjectScope(Archive& archive) : m_archive(&archive) { m_archive->BeginObject(); }
  ~ObjectScope() noexcept(false) {
    if (m_archive != nullptr && std::uncaught_exceptions() == m_uncaught) m_archive->EndObject();
  }
  ObjectScope(const ObjectScope&) = delete;
  ObjectScope& operator=(const ObjectScope&) = delete;

  Archive& GetArchive() const { return *m_archive; }

 private:
  Archive* m_archive;
  int m_uncaught = std::uncaught_exceptions();
};

using OutObjectScope = ObjectScope<OutArchive>;
using InObjectScope = ObjectScope<InArchive>;

// Saves and loads one record type through the archives, field by field in a fixed order.
class ClassSerializatorBase {
 public:
  virtual void Save(OutObjectScope& scope) = 0;
  virtual void Load(InObjectScope& scope) = 0;
  virtual ~ClassSerializatorBase() = default;
};

// Specialized by each record type that is saved through the archives.
template <class Record>
class ClassSerializator;

}  // namespace Common
