#pragma once
// Organizations as the web service describes them: the member's list, and one organization's details.
// Carried in pipe messages, hence in this header-only layer.

#include <string>
#include <vector>

namespace HVXClient::Records {

// The organizations the member can reach, in answer order.
struct OrganizationList {
  struct Organization {
    std::wstring orgId;
    std::wstring title;
    std::wstring shortname;

    friend bool operator==(const Organization&, const Organization&) = default;
  };

  std::vector<Organization> organizations;

  friend bool operator==(const OrganizationList&, const OrganizationList&) = default;
};

// One organization with its limits.
struct OrganizationInfo {
  std::wstring orgId;
  std::wstring title;
  std::wstring shortname;
  int maxsyncfolders = 0;  // synchronized folders the organization allows
  bool readonly = false;   // the organization may only be read

  friend bool operator==(const OrganizationInfo&, const OrganizationInfo&) = default;
};

}  // namespace HVXClient::Records
