#pragma once
// The update check: what the service says of the released versions of the program, and whether the one
// of the user's channel is newer than the running one.
//
// The desktop edition asks the web API with a client of its own: no login, no retry (a failed attempt is
// not repeated), at most a set time. The server edition asks its sync service, which asks the web API for
// it; a stopped service is started first. Every failure of the check (network, time-out, an answer without a
// usable version) means "no newer version": the check never raises.

#include <chrono>
#include <memory>
#include <string>

#include "ipc/records/ApplicationInformation.h"
#include "webapi/transport/Settings.h"

class CQuillonSvcClientManager;
class QuillonServiceStarter;

namespace HVXUi {

using VersionInformation = HVXClient::Records::ApplicationInformation::VersionInformation;

// The channels of Settings::LoadChannel.
inline constexpr int kChannelCurrent = 0;
inline constexpr int kChannelDeveloper = 1;

// Where the application information comes from. Throws on any failure.
class ApplicationInformationSource {
 public:
  virtual ~ApplicationInformationSource() = default;
  virtual HVXClient::Records::ApplicationInformation Fetch() = 0;
};

// The web API method "getapplicationinformation" for this program ("hvxexplorer"), asked without a login
// and without a retry, given up after `timeout`.
class WebApplicationInformation final : public ApplicationInformationSource {
 public:
  static constexpr std::chrono::milliseconds kTimeout{5000};

  WebApplicationInformation(std::string apiRootUrl, HVXClient::Settings settings,
                            std::chrono::milliseconds timeout = kTimeout);
  // The service of this installation, with the manager's transport settings but no request log.
  static std::unique_ptr<WebApplicationInformation> ForThisInstallation();

  HVXClient::Records::ApplicationInformation Fetch() override;

 private:
  const std::string m_apiRootUrl;
  const HVXClient::Settings m_settings;
  const std::chrono::milliseconds m_timeout;
};

// The server edition's: the sync service's answer to its application-information request on the service
// pipe, after the service was started when it was stopped.
class ServiceApplicationInformation final : public ApplicationInformationSource {
 public:
  ServiceApplicationInformation(std::shared_ptr<QuillonServiceStarter> starter,
                                std::shared_ptr<CQuillonSvcClientManager> service);
  // The service of this machine, on the process's client of its pipe.
  static std::unique_ptr<ServiceApplicationInformation> ForThisInstallation();

  HVXClient::Records::ApplicationInformation Fetch() override;

 private:
  const std::shared_ptr<QuillonServiceStarter> m_starter;
  const std::shared_ptr<CQuillonSvcClientManager> m_service;
};

// The source of the running edition (IsQuillonEdition): the sync service's or the web API's. Throws as
// WebApplicationInformation::ForThisInstallation does when the installation's settings cannot be read.
std::unique_ptr<ApplicationInformationSource> MakeApplicationInformationSource();

// Whether `offered` names a later version than `running`: both read as up to four dotted numbers and
// compared from the first; false when either is no such text (a running " BETA" build never finds one).
bool IsNewerVersion(const std::wstring& offered, const std::wstring& running);

// The record of the channel: the developer record for kChannelDeveloper, the current one for any other.
const VersionInformation& ChannelRecord(const HVXClient::Records::ApplicationInformation& information, int channel);

// Fetches the information, copies the channel's record to `found`, and answers whether it is newer than
// `runningVersion`. Any failure answers false (`found` is then left as it was or holds the record read).
bool CheckForUpdate(ApplicationInformationSource& source, int channel, const std::wstring& runningVersion,
                    VersionInformation& found);

}  // namespace HVXUi
