#pragma once
// What the web service says about the released versions of this program (the upgrade check).

#include <string>

namespace HVXClient::Records {

struct ApplicationInformation {
  struct VersionInformation {
    std::wstring version;
    std::wstring buildTime;  // as the service wrote it
    std::wstring releaseNotesUrl;
    std::wstring installUrl;

    friend bool operator==(const VersionInformation&, const VersionInformation&) = default;
  };

  VersionInformation currentVersion;
  VersionInformation developerVersion;  // all empty when the service named none

  friend bool operator==(const ApplicationInformation&, const ApplicationInformation&) = default;
};

}  // namespace HVXClient::Records
