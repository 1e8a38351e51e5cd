#pragma once
// One entry of a batch copy or move on the service: the source name, the version to copy (used when
// the batch copies given versions) and the destination name, each relative to its folder. The web
// client's batch operation takes a list of them (as its EntryName), and the manager's copy-move request
// carries the same list, so the record lives where the shell libraries can include it without the web
// client.

#include <string>
#include <utility>

#include "common/DateTime.h"

namespace HVXClient {

struct BatchCopyMoveEntryName {
  BatchCopyMoveEntryName() = default;
  BatchCopyMoveEntryName(std::wstring name, Common::DateTime versionTime, std::wstring newName)
      : m_name(std::move(name)), m_versionTime(versionTime), m_newName(std::move(newName)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& m_name& m_versionTime& m_newName;
  }

  bool operator==(const BatchCopyMoveEntryName&) const = default;

  std::wstring m_name;
  Common::DateTime m_versionTime;
  std::wstring m_newName;
};

}  // namespace HVXClient
