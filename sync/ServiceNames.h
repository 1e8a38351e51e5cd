#pragma once
// Names the service cannot hold exactly (common/NameFaults.h): neither side synchronizes such a name, it is
// left where it is, with one warning.

#include <string>
#include <utility>
#include <vector>

#include "common/NameFaults.h"

namespace HVXSync {

using Common::FindNameFault;
using Common::NameFault;
using Common::NameFaultText;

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
