#pragma once
// Folder listings of the web service: one entry per file or folder, with its children when the listing
// went deeper. Read from the service by the web client, kept by the sync engine and the manager, and
// carried to the shell libraries in pipe messages, which is why the record lives in this header-only
// layer. Plain values: copies are deep.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "ipc/records/Utf16Order.h"

namespace HVXClient::Records {

struct DirEntry {
  enum Type : int { kFile = 0, kFolder = 1 };

  int type = kFile;
  std::wstring entryId;
  std::wstring entryName;
  std::wstring createMember;
  std::wstring createMemberDisplayName;
  Common::DateTime createTime;
  std::wstring modifyMember;
  std::wstring modifyMemberdisplayname;
  Common::DateTime modifyTime;
  // Folders: the listing did not say what the folder holds (FastDir listings never do).
  bool childrenNotListed = false;
  bool notifications = false;                 // folders
  std::int64_t size = 0;                      // files
  std::wstring mimetype;                      // files
  bool versionable = false;                   // files
  std::set<std::wstring, Utf16Less> aspects;  // files
  std::wstring checkoutmemberid;
  std::wstring checkoutmemberdisplayname;
  std::wstring checkedoutPairPath;
  bool workingcopy = false;
  std::vector<DirEntry> entries;  // the children, when listed

  // A copy whose name is only the part after the last "/"; everything else, children included, is copied
  // unchanged. A backslash is an ordinary character of a name.
  DirEntry WithFileNameOnly() const {
    DirEntry copy = *this;
    const std::size_t separator = entryName.rfind(L'/');
    if (separator != std::wstring::npos) copy.entryName.erase(0, separator + 1);
    return copy;
  }

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The answer of a listing ("dir"), of an undelete and of an access check: the entries in answer order.
struct DirEntryList {
  std::vector<DirEntry> entries;
  // A compact listing's entries that could not be read (their paths as far as the listing gives them); not
  // carried over the pipes.
  std::vector<std::wstring> passedOver = {};

  friend bool operator==(const DirEntryList&, const DirEntryList&) = default;
};

}  // namespace HVXClient::Records
