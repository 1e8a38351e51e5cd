// hvx_demo_setup: prepares a run of the manager for scripts/run. It sets the machine's "URL" value (the
// service the manager talks to); when asked, the user's minutes between synchronizations ("SyncInternal";
// the first synchronization after the manager's start waits one minute when they are fewer than three)
// and the user's wait before that first synchronization in milliseconds ("FirstSyncDelay"; 0: none), each
// only when the user has none yet: a value chosen in the manager's settings since the last run stays; and
// when asked it stores a mirror in the manager's data folder the way the sync engine stores its own, so
// the manager loads it at its login, private to the user as the manager keeps its own (folders 0700,
// files 0600). It prints the data folder, where the sync log is, and the minutes between synchronizations
// and the wait before the first one that the manager takes from the settings as they now are ("sync
// minutes: N", "first sync delay ms: N"), for the run to tell the person.
//
//   hvx_demo_setup --url URL [--sync-minutes N] [--first-sync-delay MS]
//                  [--mirror LOCAL_FOLDER FILESPACE_ID REMOTE_FOLDER]
//
// A mirror of the local folder that is stored already is kept as it is (its database holds what was
// synchronized). Exit statuses: 0 done, 1 failed (the reason on standard error), 2 bad arguments, 3 the
// "URL" value differs and may not be written by this user (the machine's settings belong to root).

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FileUtils.h"
#include "common/JsonFile.h"
#include "common/PathCompare.h"
#include "common/Text.h"
#include "ipc/Folders.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "platform/PrivateData.h"
#include "sync/IMirror.h"
#include "sync/SyncSet.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kMayNotWriteUrl = 3;
constexpr DWORD kAccessDenied = 5;
// The manager's first synchronization after its start waits this long unless "FirstSyncDelay" says
// otherwise: three minutes when the synchronizations are three or more minutes apart, else one.
constexpr DWORD kFirstSyncDelayShort = 60000;
constexpr DWORD kFirstSyncDelayLong = 180000;
constexpr DWORD kLongIntervalMinutes = 3;

int Usage() {
  std::cerr << "usage: hvx_demo_setup --url URL [--sync-minutes N] [--first-sync-delay MS]\n"
               "                      [--mirror LOCAL_FOLDER FILESPACE_ID REMOTE_FOLDER]\n";
  return kUsage;
}

// The "URL" value as it was; empty when it was not set.
std::wstring CurrentUrl() {
  try {
    return CRegistryAccessor::instance()->ReadMachineString(L"URL");
  } catch (const ExRegistryError&) {
    return {};
  }
}

// True when a mirror of the local folder is stored in the configuration folder; `highest` gets the highest
// number of its mirror folders.
bool HasMirrorOf(const std::filesystem::path& configuration, const std::wstring& localFolder, int& highest) {
  highest = 0;
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(configuration)) {
    if (!entry.is_directory()) continue;
    const std::wstring name = Common::FromFileNameBytes(entry.path().filename().string());
    highest = std::max(highest, HVXSync::MirrorFolderNumber(name));
    HVXSync::IMirror::Conf conf;
    Common::ClassSerializator<HVXSync::IMirror::Conf> record(conf);
    try {
      const std::wstring file = Common::FromFileNameBytes((entry.path() / "mirror_conf").string());
      found = found || (Common::LoadFromJsonFile(file, record) && Common::PathEqual()(conf.localPath, localFolder));
    } catch (const std::exception&) {
      // Not a mirror's record: the engine lists such a folder as damaged; it is no mirror of this folder.
    }
  }
  return found;
}

// What this program makes in the manager's data folders is the user's alone, as what the manager makes
// there, whatever the umask.
void KeepDataPrivate() {
  std::vector<std::wstring> folders;
  for (const auto& folder : {GetOrvaneAppDataFolder, GetDriveFolder}) {
    folders.push_back(folder());
  }
  Platform::SetPrivateDataFolders(folders);
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring url;
  std::wstring localFolder;
  std::wstring filespaceId;
  std::wstring remoteFolder;
  int syncMinutes = 0;
  std::optional<DWORD> firstSyncDelay;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--url" && i + 1 < argc) {
      url = Common::FromUtf8(argv[++i]);
    } else if (arg == "--sync-minutes" && i + 1 < argc) {
      syncMinutes = std::atoi(argv[++i]);
      if (syncMinutes <= 0) return Usage();
    } else if (arg == "--first-sync-delay" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        return Usage();
      }
      firstSyncDelay = static_cast<DWORD>(std::stoul(value));
    } else if (arg == "--mirror" && i + 3 < argc) {
      localFolder = Common::FromFileNameBytes(argv[++i]);
      filespaceId = Common::FromUtf8(argv[++i]);
      remoteFolder = Common::FromUtf8(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (url.empty() || (!localFolder.empty() && localFolder.front() != L'/')) return Usage();
  try {
    if (CurrentUrl() != url) {
      try {
        CRegistryAccessor::instance()->WriteMachineString(L"URL", url);
      } catch (const ExRegistryError& error) {
        if (error.GetError() == kAccessDenied) {
          std::cerr << "hvx_demo_setup: the machine's settings may only be changed by root\n";
          return kMayNotWriteUrl;
        }
        throw;
      }
    }
    const std::shared_ptr<IRegistryAccessor> registry = CRegistryAccessor::instance();
    DWORD chosen = 0;
    if (syncMinutes > 0 && !registry->TryReadUserDword(L"SyncInternal", chosen)) {
      registry->WriteUserDword(L"SyncInternal", static_cast<DWORD>(syncMinutes));
    }
    if (firstSyncDelay && !registry->TryReadUserDword(L"FirstSyncDelay", chosen)) {
      registry->WriteUserDword(L"FirstSyncDelay", *firstSyncDelay);
    }
    KeepDataPrivate();
    const std::wstring dataFolder = GetDataDirectory();
    std::cout << "data folder: " << Common::ToFileNameBytes(dataFolder) << "\n";
    // What the manager will do with the settings as they are now, the person's own choices among them.
    DWORD minutes = RegistryValues::kSyncInternal.defaultValue;
    registry->TryReadUserDword(RegistryValues::kSyncInternal.name, minutes);
    DWORD delay = minutes >= kLongIntervalMinutes ? kFirstSyncDelayLong : kFirstSyncDelayShort;
    registry->TryReadUserDword(L"FirstSyncDelay", delay);
    std::cout << "sync minutes: " << minutes << "\n"
              << "first sync delay ms: " << delay << "\n";
    if (!localFolder.empty()) {
      const std::filesystem::path configuration(Common::ToFileNameBytes(dataFolder));
      int highest = 0;
      if (HasMirrorOf(configuration, localFolder, highest)) {
        std::cout << "mirror:      " << Common::ToFileNameBytes(localFolder) << " (stored already)\n";
      } else {
        Common::FileUtils::CreateDirectory(localFolder);
        HVXSync::IMirror::Conf conf;
        conf.localPath = localFolder;
        conf.filespaceId = filespaceId;
        conf.remotePath = remoteFolder;
        conf.isAutomaticSync = true;
        conf.syncMode = HVXSync::IMirror::kTwoWay;
        const std::wstring folder = Common::FileUtils::JoinPath(
            dataFolder, HVXSync::MirrorFolderName(highest + 1, localFolder), Common::kLocalSeparator);
        Common::FileUtils::CreateDirectory(folder);
        Common::ClassSerializator<HVXSync::IMirror::Conf> record(conf);
        Common::SaveToJsonFile(Common::FileUtils::JoinPath(folder, L"mirror_conf", Common::kLocalSeparator), record);
        std::cout << "mirror:      " << Common::ToFileNameBytes(localFolder) << " (new)\n";
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "hvx_demo_setup: " << error.what() << "\n";
    return kFailed;
  }
  return 0;
}
