#pragma once
// Message classes of every shape the archive knows, and class tables that number them, for tests and the
// fuzz target. They stand in for the message catalogue, whose classes live elsewhere.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ipc/PipeArchive.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/RequestBase.h"

namespace IpcTesting {

// UTF-16 code units, low byte first, as the wire holds them.
inline std::string Utf16Bytes(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The message as its expected class, or null when it is of another class.
template <class T>
std::unique_ptr<T> As(std::unique_ptr<CHVXRequestBase> message) {
  if (dynamic_cast<T*>(message.get()) == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(message.release()));
}

// A message without fields; the number only tells the filler classes apart.
template <int N>
class NoFields : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// A message with one path, like the can-sync request.
class OnePath : public CHVXRequestBase {
 public:
  OnePath() = default;
  explicit OnePath(std::wstring path) : m_path(std::move(path)) {}
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path;
  }
  std::wstring m_path;
};

// The worked examples' numbering: OnePath at 3, NoFields<49> at 49, the rest filler.
inline PipeArchive::ClassTable ExampleTable() {
  PipeArchive::ClassTable table;
  table.Add<NoFields<0>>().Add<NoFields<1>>().Add<NoFields<2>>().Add<OnePath>();
  [&]<int... N>(std::integer_sequence<int, N...>) { (table.Add<NoFields<N + 4>>(), ...); }
  (std::make_integer_sequence<int, 46>());
  return table;
}

struct Stamp {
  int m_a = 0;
  int m_b = 0;
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_a& m_b;
  }
  bool operator==(const Stamp&) const = default;
};

// A record made of two nested records, shaped like a date and a time.
struct TwoPart {
  Stamp m_first;
  Stamp m_second;
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_first& m_second;
  }
  bool operator==(const TwoPart&) const = default;
};

// Registered though not a message: written with an object number at every occurrence.
struct Tracked {
  int m_status = 0;
  std::wstring m_name;
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_status& m_name;
  }
  bool operator==(const Tracked&) const = default;
};

// A record holding a list of its own kind, like a folder listing.
struct Tree {
  std::wstring m_name;
  std::vector<Tree> m_children;
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_name& m_children;
  }
  bool operator==(const Tree&) const = default;
};

enum class Colour { Red = 1, Blue = -7 };

class Everything : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) &
        m_flag& m_int& m_unsigned& m_int64& m_narrow& m_wide& m_colour& m_twoParts& m_list& m_set& m_map& m_tracked&
            m_tree;
  }
  auto Fields() const {
    return std::tie(m_flag, m_int, m_unsigned, m_int64, m_narrow, m_wide, m_colour, m_twoParts, m_list, m_set, m_map,
                    m_tracked, m_tree);
  }
  bool operator==(const Everything& other) const { return Fields() == other.Fields(); }

  bool m_flag = false;
  std::int32_t m_int = 0;
  std::uint32_t m_unsigned = 0;
  std::int64_t m_int64 = 0;
  std::string m_narrow;
  std::wstring m_wide;
  Colour m_colour = Colour::Red;
  std::vector<TwoPart> m_twoParts;
  std::list<std::int32_t> m_list;
  std::set<std::wstring> m_set;
  std::map<std::wstring, std::wstring> m_map;
  std::vector<Tracked> m_tracked;
  Tree m_tree;
};

struct DerivedTag {};

// A request that extends a template instance, like the folder-listing request.
class Derived : public CHVXReqFSpacePath<DerivedTag> {
 public:
  Derived() = default;
  Derived(std::wstring filespaceId, std::wstring path, int mode)
      : CHVXReqFSpacePath(std::move(filespaceId), std::move(path)), m_mode(mode) {}
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXReqFSpacePath<DerivedTag>>(*this) & m_mode;
  }
  int m_mode = 0;
};

// Everything above, numbered from 0.
inline PipeArchive::ClassTable RichTable() {
  PipeArchive::ClassTable table;
  table.Add<Tracked>().Add<OnePath>().Add<Everything>().Add<Derived>().Add<NoFields<0>>();
  return table;
}

}  // namespace IpcTesting
