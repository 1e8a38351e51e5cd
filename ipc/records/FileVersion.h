#pragma once
// The versions of a file as the web service lists them. Carried in pipe messages, hence in this
// header-only layer.

#include <cstdint>
#include <string>
#include <vector>

#include "common/DateTime.h"

namespace HVXClient::Records {

struct FileVersionList {
  struct VersionInfo {
    std::int64_t size = 0;
    std::wstring link;  // the service's address of this version's contents
    Common::DateTime modifyTime;
    std::wstring modifyMember;
    std::wstring modifyMemberdisplayname;

    friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
  };

  std::vector<VersionInfo> versions;  // earliest first
  int total = 0;                      // the number the service gave; not checked against the list

  friend bool operator==(const FileVersionList&, const FileVersionList&) = default;
};

}  // namespace HVXClient::Records
