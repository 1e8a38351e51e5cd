#pragma once
// Deleted files and folders that the web service keeps for restoring. Carried in pipe messages, hence in
// this header-only layer.

#include <cstdint>
#include <string>
#include <vector>

#include "common/DateTime.h"

namespace HVXClient::Records {

struct DeletedEntry {
  std::wstring entryId;
  std::wstring entryName;
  std::wstring deleteCookie;  // the token that restoring the entry needs
  bool isFolder = false;
  std::int64_t size = 0;  // files
  std::wstring mimetype;  // files
  Common::DateTime createTime;
  std::wstring createMember;
  std::wstring createMemberDisplayName;
  Common::DateTime modifyTime;
  std::wstring modifyMember;
  std::wstring modifyMemberdisplayname;

  friend bool operator==(const DeletedEntry&, const DeletedEntry&) = default;
};

// The deleted entries of a folder, in answer order.
struct DeletedEntryList {
  std::vector<DeletedEntry> entries;

  friend bool operator==(const DeletedEntryList&, const DeletedEntryList&) = default;
};

}  // namespace HVXClient::Records
