/*
 * Fetches an installer on a worker thread and publishes progress and outcome as one state under a
 * lock. The worker checks the address, makes a private folder, transfers into a partial file and
 * commits it after a 200 answer; success, cancellation and standard exceptions end in the same
 * final state and one done callback. The owner's side cancels through an atomic flag and must join
 * the worker before it touches the folder, which the destructor deletes unless the file is to be
 * kept.
 */
#include "manager/ui/InstallerDownload.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "common/Exception.h"
#include "common/FileUtils.h"
#include "common/Operation.h"
#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/UrlParts.h"
#include "manager/core/FileDownload.h"
#include "manager/ui/PartialFile.h"
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

constexpr unsigned kStrDownloadError = 1209;
constexpr unsigned kStrDownloadedOf = 1280;
constexpr unsigned kStrDownloaded = 1281;
constexpr DWORD kPollMs = 10;
constexpr int kHttpOk = 200;

// The address's scheme and path as the URL parser reads them; false when it is no URL.
bool SplitAddress(const std::wstring& address, std::string& scheme, std::string& path) {
  const std::string url = Common::ToUtf8(address);
  const std::optional<std::string> schemePart = GetUrlPart(url, UrlPart::Scheme);
  const std::optional<std::string> pathPart = GetUrlPart(url, UrlPart::Path);
  if (!schemePart || !pathPart) {
    return false;
  }
  scheme = *schemePart;
  path = *pathPart;
  return true;
}

}  // namespace

std::wstring FormatDownloadProgress(std::int64_t downloaded, std::int64_t total) {
  if (total > 0) {
    // Whole KB, rounded down: 1536 of 4096 bytes show as 1 of 4.
    return FormatAppString(kStrDownloadedOf, {std::to_wstring(downloaded / 1024), std::to_wstring(total / 1024)});
  }
  return FormatAppString(kStrDownloaded, {std::to_wstring(downloaded / 1024)});
}

std::wstring InstallerFileName(const std::wstring& address) {
  std::string scheme;
  std::string path;
  if (!SplitAddress(address, scheme, path)) {
    return {};
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name;
  // "/dl/app.run" gives "app.run".
  std::string name = path.substr(path.rfind('/') + 1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // Works on UTF-8 bytes, so a two-byte letter becomes two underscores; ".my app" becomes
    // "_my_app".
    const bool plain = (c < 0x80 && std::isalnum(c) != 0) || c == '_' || ((c == '.' || c == '-') && i > 0);
    if (!plain) {
      name[i] = '_';
    }
  }
  return Common::FromUtf8(name);
}

InstallerDownload::InstallerDownload(std::wstring address, HVXClient::Settings settings,
                                     std::function<void()> onProgress, std::function<void()> onDone)
    : m_address(std::move(address)),
      m_settings(std::move(settings)),
      m_onProgress(std::move(onProgress)),
      m_onDone(std::move(onDone)) {
  // Last, since the worker may read the members as soon as it runs.
  Start("hvx-installer");
}

InstallerDownload::~InstallerDownload() {
  m_cancel = true;
  // The worker writes the folder's name without the lock, so Remove may read it only after the
  // join.
  JoinThread();
  if (!m_keep) {
    Remove();
  }
}

InstallerDownload::State InstallerDownload::GetState() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state;
}

void InstallerDownload::Run() {
  std::wstring target;
  bool success = false;
  std::wstring error;
  try {
    Download(target);
    success = true;
  } catch (const Common::ExAbort&) {
    // cancelled: nothing to tell
  } catch (const ExSystemErrorMisc& failure) {
    error = failure.GetUserText();
  } catch (const std::exception& failure) {
    error = ExceptionToUserText(failure);
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.done = true;
    // A cancel that arrives after the file was committed still turns the outcome into no success,
    // with an empty path.
    m_state.success = success && !m_cancel;
    m_state.error = std::move(error);
    m_state.path = m_state.success ? target : std::wstring();
  }
  // Called with the lock released, so a callback that reads GetState does not deadlock.
  m_onDone();
}

void InstallerDownload::Download(std::wstring& target) {
  std::string scheme;
  std::string path;
  const std::wstring name = InstallerFileName(m_address);
  if (!SplitAddress(m_address, scheme, path) || scheme != "https" || name.empty()) {
    throw ExSystemErrorMisc(FormatAppString(kStrDownloadError, {m_address}), Platform::kErrorInvalidParameter);
  }
  std::wstring temp;
  if (const DWORD failure = Platform::GetUserTempFolder(temp); failure != Platform::kErrorSuccess) {
    throw ExSystemErrorMisc(FormatAppString(kStrDownloadError, {m_address}), failure);
  }
  // A folder of its own, readable by the user alone, so that no other user can swap the file before the
  // opener reads it.
  std::string folder;
  if (Platform::CreatePrivateUniqueFolder(Common::ToFileNameBytes(temp), "hvx-installer-", folder) !=
      Platform::kErrorSuccess) {
    throw ExSystemErrorMisc(FormatAppString(kStrDownloadError, {m_address}), Platform::kErrorAccessDenied);
  }
  // Stored before the transfer starts, so that Remove finds the folder however the download ends.
  m_folder = Common::FromFileNameBytes(folder);
  target = m_folder + L"/" + name;

  PartialFile file(target);
  FileDownload download(m_settings, Common::ToUtf8(m_address), file.GetFile().CreateAsyncWrite());
  Common::Operation& request = download.Request();
  {
    Common::SyncCompletion completion(request);
    while (!completion.TimedWait(kPollMs)) {
      if (m_cancel) {
        request.Abort();
        // The request still has to complete after the abort, before End is called and the objects
        // it uses go out of scope.
        completion.Wait();
        break;
      }
      StoreProgress(request);
      m_onProgress();
    }
    completion.Wait();
  }
  request.End();
  // The loop's last reading can be a poll interval old; this one records the final amounts.
  StoreProgress(request);
  if (m_cancel) {
    throw Common::ExAbort();
  }
  if (download.GetStatusCode() != kHttpOk) {
    throw ExSystemErrorMisc(FormatAppString(kStrDownloadError, {m_address}), Platform::kErrorInvalidData);
  }
  file.Commit(true);
}

void InstallerDownload::StoreProgress(const Common::Operation& request) {
  const Common::Progress progress = request.GetProgress();
  std::lock_guard<std::mutex> lock(m_lock);
  // A negative total becomes 0, which FormatDownloadProgress shows as unknown.
  m_state.total = std::max<std::int64_t>(progress.total, 0);
  m_state.downloaded = std::max<std::int64_t>(progress.done, 0);
}

void InstallerDownload::Remove() {
  if (!m_folder.empty()) {
    Common::FileUtils::TryRemoveTree(m_folder, true);
    m_folder.clear();
  }
}

}  // namespace HVXUi
