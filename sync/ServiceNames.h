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

}  // namespace HVXSync
