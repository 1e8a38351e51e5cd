#pragma once
// The text archive in which pipe messages travel: our own writer and reader of the byte form that the
// peers of the system speak (a serialization text archive of library version 5 with UTF-16 wide
// strings). The library's own archive cannot be used: the release we build with writes a newer library
// version, which the peers reject, and four bytes per wide character.
//
// Byte form, briefly. The text is a sequence of tokens; each token but the first follows one separator,
// a space, except that an object number follows a line feed. It starts with the header (the narrow
// string "serialization::archive" and the library version 5). A message is one polymorphic pointer: its
// class number, its class preamble (tracking flag, class version) and its object number, then its data.
// Records (classes with fields, base parts, containers) write their class preamble the first time their
// class occurs in the archive and nothing later; a tracked class (one that is registered in the class
// table, and the message root) is followed by a fresh object number at every occurrence. Strings are
// their length, one space and their bytes (UTF-16 code units, low byte first, for wide strings);
// containers are a record holding the element count, the element version and the elements.
//
// What a type writes:
// - bool, integers, enumerations: one decimal token (enumerations as int; give every enumeration that
//   travels a fixed underlying type, since a peer may send any int);
// - std::string, std::wstring: the string form;
// - std::vector, std::list, std::set, std::map: the container form (a map's elements are pair records);
// - std::pair: a record of first and second;
// - a class with a member template `Serialize(Archive&)`: a record of what `ar & field ...` names,
//   base parts through `ar & PipeArchive::BaseObject<Base>(*this)`;
// - a class we cannot change: a specialization of PipeArchive::RecordIO<T> with static Save and Load
//   (or one that names its fields once, through ListedFields).
//
// Each archive lives for one message on one thread; nothing is shared between archives except the
// class tables, which are immutable once built.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc/messages/RequestBase.h"

namespace PipeArchive {

// The failure of reading (or, for an unregistered class, writing) an archive. Outside the
// Common::Exception tree, like the failures of any foreign library; callers drop the connection.
class ArchiveError : public std::exception {
 public:
  enum Code {
    UnregisteredClass,        // a class number outside the table, or a message class missing from it
    InvalidSignature,         // the header does not start with "serialization::archive"
    UnsupportedVersion,       // the header's library version is above the one we speak
    InputStreamError,         // the text does not hold the expected token or ends early
    UnregisteredCast,         // the class number names a record that is not a message
    InvalidObjectId,          // an object number out of sequence
    NestingTooDeep,           // records nested deeper than MaxNestingDepth
    NullMessage,              // the null pointer mark in place of a message
    FrameTooLarge,            // a frame longer than the framing allows
    UnsupportedClassVersion,  // a class preamble with a version other than the one we write
  };

  explicit ArchiveError(Code code) : m_code(code) {}
  Code GetCode() const { return m_code; }
  const char* what() const noexcept override;

 private:
  Code m_code;
};

// The library version we write, and the highest we accept.
inline constexpr unsigned kLibraryVersion = 5;
// The version every class of the system writes in its preamble, and the only one we read: a class whose
// fields changed would need a new version, which this reader cannot know.
inline constexpr unsigned kClassVersion = 0;
// Records and containers nested deeper than this are refused, so that a hostile text cannot exhaust the
// stack. A folder listing with child lists uses two levels per folder level.
inline constexpr int kMaxNestingDepth = 1024;

class OutArchive;
class InArchive;

// Serialization of a type whose class we cannot give a Serialize member; specialize with
//   static void Save(OutArchive&, const T&);  static void Load(InArchive&, T&);
// The type is written as a record (with a class preamble).
template <class T>
struct RecordIO {};

// A RecordIO whose fields are named once for both directions: derive RecordIO<T> from
// ListedFields<RecordIO<T>, T> and give it `static void Fields(auto& ar, auto& record)` that names the
// fields in wire order with `ar & ...` (the record is const while it is written).
template <class Self, class T>
struct ListedFields {
  static void Save(OutArchive& ar, const T& record) { Self::Fields(ar, record); }
  static void Load(InArchive& ar, T& record) { Self::Fields(ar, record); }
};

// A base part of a record, written as a record of the base class.
template <class B>
struct BaseRef {
  B& object;
};

// The base part keeps the constness of the derived object, so that ListedFields can name it.
template <class B, class D>
auto BaseObject(D& derived) {
  static_assert(std::is_base_of_v<B, std::remove_const_t<D>>, "BaseObject names a base class");
  using Base = std::conditional_t<std::is_const_v<D>, const B, B>;
  return BaseRef<Base>{static_cast<Base&>(derived)};
}

// The ordered list of classes that writer and reader number alike: a class's number is its position.
// Adding a class that is already listed changes nothing and consumes no number. The message root
// CHVXRequestBase, unless listed, takes the number after the last class: writing or reading a message
// pointer registers it.
class ClassTable {
 public:
  struct Entry {
    std::type_index type;
    // Null for a registered record that is not a message (it can only appear nested).
    void (*save)(OutArchive&, const CHVXRequestBase&);
    std::unique_ptr<CHVXRequestBase> (*load)(InArchive&);
  };

  template <class T>
  ClassTable& Add();

  // The class's number, or -1 when it is not in the table.
  int NumberOf(std::type_index type) const;
  // The same; the class a thread asked last is answered without hashing its name (a connection writes
  // answers of one class in a row).
  int NumberOf(const std::type_info& type) const;
  // The class of a number, or null.
  const Entry* Find(int number) const;

 private:
  template <class T>
  static Entry MakeEntry();

  // Tells tables apart for the threads' last look-ups: a copy is another table, and so is a table made
  // where an ended one was.
  struct Identity {
    Identity();
    Identity(const Identity&);
    Identity& operator=(const Identity&);
    std::uint64_t value;
  };

  std::vector<Entry> m_entries;
  std::unordered_map<std::type_index, int> m_numbers;
  Identity m_identity;
};

namespace Detail {

template <class T>
struct IsSequence : std::false_type {};
template <class T, class A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct IsSequence<std::list<T, A>> : std::true_type {};

template <class T>
struct IsSet : std::false_type {};
template <class T, class C, class A>
struct IsSet<std::set<T, C, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
concept Number = (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
                  !std::is_same_v<T, char32_t> && !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char>);

template <class T>
concept HasRecordIO = requires(OutArchive& out, InArchive& in, T& value) {
  RecordIO<T>::Save(out, value);
  RecordIO<T>::Load(in, value);
};

template <class T, class Archive>
concept HasSerialize = requires(T& value, Archive& ar) {
  value.Serialize(ar);
};

}  // namespace Detail

class OutArchive {
 public:
  // Starts the text with the archive header.
  explicit OutArchive(std::string& text);
  OutArchive(const OutArchive&) = delete;
  OutArchive& operator=(const OutArchive&) = delete;

  void RegisterClasses(const ClassTable& classes) { m_classes = &classes; }

  // Writes the message as a polymorphic pointer. Throws ArchiveError(UnregisteredClass) when its class
  // is not registered.
  void SaveMessage(const CHVXRequestBase& message);

  template <class T>
  OutArchive& operator&(const T& value) {
    Save(value);
    return *this;
  }
  template <class B>
  OutArchive& operator&(BaseRef<B> base) {
    SaveRecord(static_cast<const B&>(base.object));
    return *this;
  }

  void Save(bool value);
  void Save(const std::string& value);
  void Save(const std::wstring& value);
  template <Detail::Number T>
  void Save(T value) {
    if constexpr (std::is_signed_v<T>) {
      SaveSigned(value);
    } else {
      SaveUnsigned(value);
    }
  }
  template <class T>
  requires std::is_enum_v<T>
  void Save(T value) { SaveSigned(static_cast<int>(value)); }
  template <class T>
  requires(!std::is_arithmetic_v<T> && !std::is_enum_v<T>) void Save(const T& value) {
    if constexpr (Detail::IsSequence<T>::value || Detail::IsSet<T>::value || Detail::IsMap<T>::value) {
      SaveCollection(value);
    } else {
      SaveRecord(value);
    }
  }

  // The preamble of one occurrence of a record of the given class, and its body.
  void BeginRecord(const std::type_info& type);
  template <class T>
  void SaveRecord(const T& value) {
    BeginRecord(typeid(T));
    SaveRecordBody(value);
  }
  template <class T>
  void SaveRecordBody(const T& value) {
    if constexpr (Detail::IsPair<T>::value) {
      Save(value.first);
      Save(value.second);
    } else if constexpr (Detail::HasRecordIO<T>) {
      RecordIO<T>::Save(*this, value);
    } else {
      static_assert(Detail::HasSerialize<T, OutArchive>, "the type has no Serialize member and no RecordIO");
      // Serialize is written once for both directions; saving does not change the object.
      const_cast<T&>(value).Serialize(*this);
    }
  }

 private:
  template <class C>
  void SaveCollection(const C& collection) {
    BeginRecord(typeid(C));
    SaveUnsigned(collection.size());
    SaveUnsigned(0u);  // element version
    for (const auto& element : collection) Save(element);
  }

  void SaveSigned(long long value);
  void SaveUnsigned(unsigned long long value);
  void NewToken();

  struct ClassState {
    std::type_index type;
    bool tracked;
  };

  std::string& m_text;
  enum class Separator { None, Space, LineFeed } m_separator = Separator::None;
  const ClassTable* m_classes = nullptr;
  std::vector<ClassState> m_seenClasses;
  unsigned m_nextObjectId = 0;
};

class InArchive {
 public:
  // Reads and checks the header. Throws ArchiveError: InvalidSignature, UnsupportedVersion (above 5),
  // InputStreamError. The text must outlive the archive.
  explicit InArchive(std::string_view text);
  InArchive(const InArchive&) = delete;
  InArchive& operator=(const InArchive&) = delete;

  void RegisterClasses(const ClassTable& classes) { m_classes = &classes; }
  unsigned GetLibraryVersion() const { return m_libraryVersion; }

  // Creates the message whose class number comes next and reads its fields. Throws ArchiveError:
  // NullMessage, UnregisteredClass, UnregisteredCast, and the errors of reading fields.
  std::unique_ptr<CHVXRequestBase> LoadMessage();

  template <class T>
  InArchive& operator&(T& value) {
    Load(value);
    return *this;
  }
  template <class B>
  InArchive& operator&(BaseRef<B> base) {
    LoadRecord(base.object);
    return *this;
  }

  void Load(bool& value);
  void Load(std::string& value);
  void Load(std::wstring& value);
  template <Detail::Number T>
  void Load(T& value) {
    value = ReadNumber<T>();
  }
  template <class T>
  requires std::is_enum_v<T>
  void Load(T& value) { value = static_cast<T>(ReadNumber<int>()); }
  template <class T>
  requires(!std::is_arithmetic_v<T> && !std::is_enum_v<T>) void Load(T& value) {
    if constexpr (Detail::IsSequence<T>::value) {
      LoadSequence(value);
    } else if constexpr (Detail::IsSet<T>::value) {
      LoadSet(value);
    } else if constexpr (Detail::IsMap<T>::value) {
      LoadMap(value);
    } else {
      LoadRecord(value);
    }
  }

  template <class T>
  void LoadRecord(T& value) {
    RecordScope scope(*this, typeid(T));
    LoadRecordBody(value);
  }
  template <class T>
  void LoadRecordBody(T& value) {
    if constexpr (Detail::IsPair<T>::value) {
      Load(value.first);
      Load(value.second);
    } else if constexpr (Detail::HasRecordIO<T>) {
      RecordIO<T>::Load(*this, value);
    } else {
      static_assert(Detail::HasSerialize<T, InArchive>, "the type has no Serialize member and no RecordIO");
      value.Serialize(*this);
    }
  }

 private:
  // The preamble of one record occurrence; holds one level of nesting while the record is read.
  class RecordScope {
   public:
    RecordScope(InArchive& archive, std::type_index type);
    ~RecordScope() { --m_archive.m_depth; }
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;

   private:
    InArchive& m_archive;
  };

  template <class T>
  void LoadSequence(T& sequence) {
    RecordScope scope(*this, typeid(T));
    const std::size_t count = ReadCount();
    sequence.clear();
    if constexpr (requires { sequence.reserve(count); }) {
      // Room made ahead of the elements comes out of one allowance for the whole text (lists nest): a
      // peer's counts alone never make the reader take more than a few times the frame it sent. Every
      // element takes two bytes of the text at least (a token and its separator).
      constexpr std::size_t kElementBytes = sizeof(typename T::value_type);
      const std::size_t room = std::min({count, Remaining() / 2, m_reservableBytes / kElementBytes});
      m_reservableBytes -= room * kElementBytes;
      sequence.reserve(room);
    }
    for (std::size_t i = 0; i < count; ++i) {
      sequence.emplace_back();
      Load(sequence.back());
    }
  }
  template <class T>
  void LoadSet(T& set) {
    RecordScope scope(*this, typeid(T));
    const std::size_t count = ReadCount();
    set.clear();
    for (std::size_t i = 0; i < count; ++i) {
      typename T::value_type element{};
      Load(element);
      set.insert(set.end(), std::move(element));
    }
  }
  template <class T>
  void LoadMap(T& map) {
    RecordScope scope(*this, typeid(T));
    const std::size_t count = ReadCount();
    map.clear();
    for (std::size_t i = 0; i < count; ++i) {
      // The element class is the map's own value type, pair<const K, V>, as the writer sees it.
      RecordScope element(*this, typeid(typename T::value_type));
      std::pair<typename T::key_type, typename T::mapped_type> pair{};
      Load(pair.first);
      Load(pair.second);
      map.insert(map.end(), std::move(pair));
    }
  }

  // The element count and (from library version 4 on) the element version of a collection. A count
  // larger than the bytes left cannot be honest: every element takes at least one byte.
  std::size_t ReadCount();

  template <class T>
  T ReadNumber() {
    const std::string_view token = NextNumberToken();
    T value{};
    if (!ParseNumber(token, value)) throw ArchiveError(ArchiveError::InputStreamError);
    return value;
  }
  std::string_view NextNumberToken();
  static bool ParseNumber(std::string_view token, long long& value);
  static bool ParseNumber(std::string_view token, unsigned long long& value);
  template <class T>
  static bool ParseNumber(std::string_view token, T& value) {
    if constexpr (std::is_signed_v<T>) {
      long long wide = 0;
      if (!ParseNumber(token, wide) || !std::in_range<T>(wide)) return false;
      value = static_cast<T>(wide);
    } else {
      unsigned long long wide = 0;
      if (!ParseNumber(token, wide) || !std::in_range<T>(wide)) return false;
      value = static_cast<T>(wide);
    }
    return true;
  }
  // The bytes of a string whose length token has been read: one separator, then `size` bytes.
  std::string_view TakeStringBytes(std::size_t size);
  std::size_t Remaining() const { return m_text.size() - m_pos; }
  void ReadObjectId();

  // A listing's records take about as many bytes as their text, a little more or less.
  static constexpr std::size_t kReservableBytesPerTextByte = 4;

  struct ClassState {
    std::type_index type;
    bool tracked;
  };
  ClassState& ReadClassPreamble(std::type_index type);

  std::string_view m_text;
  std::size_t m_pos = 0;
  // What LoadSequence may still reserve ahead of the elements, in bytes.
  std::size_t m_reservableBytes = kReservableBytesPerTextByte * m_text.size();
  unsigned m_libraryVersion = 0;
  const ClassTable* m_classes = nullptr;
  std::vector<ClassState> m_seenClasses;
  unsigned m_nextObjectId = 0;
  int m_depth = 0;
};

template <class T>
ClassTable::Entry ClassTable::MakeEntry() {
  Entry entry{typeid(T), nullptr, nullptr};
  if constexpr (std::is_base_of_v<CHVXRequestBase, T>) {
    entry.save = [](OutArchive& archive, const CHVXRequestBase& message) {
      archive.SaveRecordBody(static_cast<const T&>(message));
    };
    entry.load = [](InArchive& archive) -> std::unique_ptr<CHVXRequestBase> {
      auto message = std::make_unique<T>();
      archive.LoadRecordBody(*message);
      return message;
    };
  }
  return entry;
}

template <class T>
ClassTable& ClassTable::Add() {
  if (m_numbers.contains(typeid(T))) return *this;
  m_numbers.emplace(typeid(T), static_cast<int>(m_entries.size()));
  m_entries.push_back(MakeEntry<T>());
  return *this;
}

}  // namespace PipeArchive
