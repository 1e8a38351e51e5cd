/*
 * Answers whether the user's channel offers a release newer than the running program.
 * CheckForUpdate fetches the application information from a source, copies the channel's record to
 * the caller and compares version numbers. The source is picked by edition: one asks the web API
 * directly through a client made for each request, the other asks the sync service, starting it
 * first if needed. Sources report failure by throwing, and CheckForUpdate turns that into a plain
 * no.
 */
#include "manager/ui/UpdateCheck.h"

#include <exception>
#include <utility>

#include "common/ApplicationVersion.h"
#include "common/Exception.h"
#include "common/Operation.h"
#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/ServiceAddress.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "manager/core/ServiceController.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/transport/Client.h"

namespace HVXUi {

namespace {

// The name the service knows this program's releases by.
constexpr const wchar_t* kApplicationName = L"hvxexplorer";

}  // namespace

WebApplicationInformation::WebApplicationInformation(std::string apiRootUrl, HVXClient::Settings settings,
                                                     std::chrono::milliseconds timeout)
    : m_apiRootUrl(std::move(apiRootUrl)), m_settings(std::move(settings)), m_timeout(timeout) {}

std::unique_ptr<WebApplicationInformation> WebApplicationInformation::ForThisInstallation() {
  HVXClient::Settings settings = BuildClientSettings(false);
  settings.SetRequestLog(nullptr);
  return std::make_unique<WebApplicationInformation>(GetApiRootUrl(), std::move(settings));
}

HVXClient::Records::ApplicationInformation WebApplicationInformation::Fetch() {
  using Api = HVXClient::API<wchar_t>;
  HVXClient::Client client(m_apiRootUrl, m_settings);
  // The call holds the client's address, so the client is declared first and outlives it.
  HVXClient::APIMethod<Api::GetApplicationInformationImpl, HVXClient::Client::kNoAuthentication> call(
      &client, {kApplicationName}, nullptr);
  Common::RunSyncWithTimeout(call, static_cast<DWORD>(m_timeout.count()));
  return call.GetResult();
}

ServiceApplicationInformation::ServiceApplicationInformation(std::shared_ptr<QuillonServiceStarter> starter,
                                                             std::shared_ptr<CQuillonSvcClientManager> service)
    : m_starter(std::move(starter)), m_service(std::move(service)) {}

std::unique_ptr<ServiceApplicationInformation> ServiceApplicationInformation::ForThisInstallation() {
  return std::make_unique<ServiceApplicationInformation>(std::make_shared<QuillonServiceStarter>(),
                                                         CQuillonSvcClientManager::Instance());
}

HVXClient::Records::ApplicationInformation ServiceApplicationInformation::Fetch() {
  // Must come before the request, which needs a running service at the other end of the pipe.
  m_starter->EnsureRunning();
  return m_service->GetApplicationInformation();
}

std::unique_ptr<ApplicationInformationSource> MakeApplicationInformationSource() {
  if (IsQuillonEdition()) {
    return ServiceApplicationInformation::ForThisInstallation();
  }
  return WebApplicationInformation::ForThisInstallation();
}

// The comparison is strict, so the running version itself is no update. Parts compare as numbers:
// 2.10 is later than 2.9, though as text it would sort before it.
bool IsNewerVersion(const std::wstring& offered, const std::wstring& running) {
  try {
    return Common::ApplicationVersion(Common::ToUtf8(offered)) > Common::ApplicationVersion(Common::ToUtf8(running));
  } catch (const Common::Exception&) {
    return false;
  }
}

const VersionInformation& ChannelRecord(const HVXClient::Records::ApplicationInformation& information, int channel) {
  return channel == kChannelDeveloper ? information.developerVersion : information.currentVersion;
}

bool CheckForUpdate(ApplicationInformationSource& source, int channel, const std::wstring& runningVersion,
                    VersionInformation& found) {
  try {
    // ChannelRecord returns a reference into the temporary from Fetch, which lives only until the
    // end of this statement, so the record has to be copied here and not kept by reference.
    found = ChannelRecord(source.Fetch(), channel);
  } catch (const std::exception&) {
    return false;
  }
  return IsNewerVersion(found.version, runningVersion);
}

}  // namespace HVXUi
