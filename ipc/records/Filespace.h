#pragma once
// Filespaces as the web service describes them (the list of the member's filespaces, or one filespace).
// Carried in pipe messages, hence in this header-only layer.

#include <string>
#include <vector>

namespace HVXClient::Records {

struct Filespace {
  std::wstring orgId;
  std::wstring orgDisplayName;
  std::wstring orgShortname;
  std::wstring fileSpaceId;
  std::wstring ftppath;
  std::wstring shortname;
  std::wstring title;
  std::wstring description;
  std::wstring authority;  // the member's access level text
  bool ACLAnonymousAccess = false;

  friend bool operator==(const Filespace&, const Filespace&) = default;
};

// The member's filespaces, in answer order.
struct FilespaceList {
  std::vector<Filespace> filespaces;

  friend bool operator==(const FilespaceList&, const FilespaceList&) = default;
};

}  // namespace HVXClient::Records
