#pragma once
// Names the service cannot hold exactly. A Linux name is any bytes but "/" and NUL; the service keeps
// names as Unicode text, and its compact listing puts one entry on a line. A name that is not UTF-8 would
// reach the service changed (every invalid byte becomes U+FFFD, so two local names can become one), and a
// name with a control character breaks the listing or cannot be told from another entry. Neither side
// synchronizes such a name: it is left where it is, with one warning.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HVXSync {

enum class NameFault {
  kNone,
  kNotUtf8,           // bytes that are not UTF-8 (the file layer keeps each as U+DC80..U+DCFF)
  kControlCharacter,  // U+0000..U+001F, U+007F..U+009F: a line break, a tab, an escape...
  kUnreadable,        // the service's listing holds the entry in a form that cannot be read (never found here)
};

// The first reason the name (one component, or a path) cannot be held exactly; kNone when it can.
NameFault FindNameFault(std::wstring_view name);

// What is wrong with the name, for a warning: "its name ...".
std::wstring NameFaultText(NameFault fault);

// The renames that take a service entry from `from` to `to`: the one pair, or, when the two differ in
// letter case alone (the service takes them for one name), two pairs through a temporary name beside it.
std::vector<std::pair<std::wstring, std::wstring>> ServiceRenamePairs(const std::wstring& from, const std::wstring& to);

// The renames of several entries (from, to) as one sequence of service renames that never meets a name
// still held by another entry of the same batch: the service never replaces, and an entry that must leave
// a name first (a chain a to b, b to c) is moved before the one that takes the name. Renames that wait
// for each other in a ring (a to b, b to a; or a to b, b to c, c to a) are broken by moving one entry to a
// temporary name beside its old one first, and from there to its new name last. Each rename is expanded
// by ServiceRenamePairs. Names are compared without case, as the service compares them.
std::vector<std::pair<std::wstring, std::wstring>> OrderedServiceRenames(
    std::vector<std::pair<std::wstring, std::wstring>> renames);

}  // namespace HVXSync
