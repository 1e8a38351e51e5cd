#include "sync/LocalLinks.h"

#include "common/VisibleText.h"
#include "platform/FileSystem.h"
#include "sync/ChangeOperations.h"
#include "sync/ConflictName.h"
#include "sync/FileInfo.h"

namespace HVXSync {

std::wstring FirstLinkBelow(const std::wstring& root, const std::wstring& relativePath) {
  std::size_t end = 0;
  while (end != std::wstring::npos && end < relativePath.size()) {
    end = relativePath.find(L'/', end + 1);
    const std::wstring component = relativePath.substr(0, end);
    if (component.size() <= 1) continue;
    DWORD attributes = 0;
    // Attributes are read without following a link, so each component is judged as it stands.
    if (Platform::CurrentFileSystem().GetFileAttributes(FullLocalPath(root, component), attributes) != 0) {
      return std::wstring();
    }
    if ((attributes & Platform::kFileAttributeReparsePoint) != 0) return component;
    // Nothing lies below a file: the rest is missing.
    if ((attributes & Platform::kFileAttributeDirectory) == 0) return std::wstring();
  }
  return std::wstring();
}

namespace Impl2 {
namespace {

using Event = CHVXReqLogEvent::Event;
constexpr int kTraceEvent = 1;

// The link in the way moves aside; false when it cannot (the change fails and is tried again).
bool SetAside(IOperationHost& host, ChangeData& change, const std::wstring& link,
              const std::function<void(const Event&)>& tell) {
  const std::wstring path = host.LocalPath(link);
  const std::wstring moved = MoveToConflictName(path);
  if (moved.empty()) {
    change.AddEvent(Event(kTraceEvent, Event::Error, path, std::wstring(),
                          L"\"" + Common::VisibleText(path) +
                              L"\" is a symbolic link where an item of the service belongs, and it cannot be moved "
                              L"aside. Nothing is written through it; it is tried again later."));
    return false;
  }
  tell(Event(kTraceEvent, Event::Warning, path, moved,
             L"\"" + Common::VisibleText(path) +
                 L"\" is a symbolic link where an item of the service belongs: the "
                 L"link was moved aside to \"" +
                 Common::VisibleText(moved) +
                 L"\" (nothing is synchronized through a link), and the service's item takes its name."));
  return true;
}

// Sets aside every link on the path; false when one cannot be.
bool ClearPath(IOperationHost& host, ChangeData& change, const std::wstring& relative,
               const std::function<void(const Event&)>& tell) {
  // Once a link is aside, nothing stands below its name: a second look finds the path clear.
  for (std::wstring link = FirstLinkBelow(host.LocalPath(std::wstring()), relative); !link.empty();
       link = FirstLinkBelow(host.LocalPath(std::wstring()), relative)) {
    if (!SetAside(host, change, link, tell)) return false;
  }
  return true;
}

std::wstring LeftAloneText(const std::wstring& item, const std::wstring& link) {
  const std::wstring shown = Common::VisibleText(link);
  if (item == link) {
    return L"\"" + shown +
           L"\" was deleted on the service; here it is a symbolic link, which stays as it is: nothing is deleted "
           L"through a link.";
  }
  return L"\"" + Common::VisibleText(item) +
         L"\" was deleted on the service; here it lies beyond the symbolic "
         L"link \"" +
         shown + L"\", which stays as it is with what it shows: nothing is deleted through a link.";
}

}  // namespace

bool KeepOffLinks(IOperationHost& host, ChangeData& change, const std::function<void(const Event&)>& tell) {
  if (change.side != kLocalSide) return false;
  const std::wstring root = host.LocalPath(std::wstring());
  const std::wstring& oldPath = change.copy->GetOldPath();
  const int flags = change.flags;
  if ((flags & kChangeDeleted) != 0) {
    if (oldPath.empty()) return false;
    const std::wstring link = FirstLinkBelow(root, oldPath);
    if (link.empty()) return false;
    // The service's item is gone; its records go with it, and what the link shows stays untouched.
    const int code = change.copy->IsDirectory() ? kResultLocalFolderDeleted : kResultLocalFileDeleted;
    change.AddEvent(Event(code, Event::Warning, host.LocalRelative(host.LocalPath(oldPath)), std::wstring(),
                          LeftAloneText(host.LocalPath(oldPath), host.LocalPath(link))));
    return true;
  }
  if ((flags & kChangeRenamed) != 0 && !oldPath.empty() && oldPath != change.copy->GetPath()) {
    if ((flags & (kChangeCreated | kChangeModified)) != 0) {
      // The old name lies beyond a link: it is left as it stands, and only the new one is written.
      if (change.deleteOldPathFirst && !FirstLinkBelow(root, oldPath).empty()) change.deleteOldPathFirst = false;
    } else if (!ClearPath(host, change, oldPath, tell)) {
      // A move out from beyond a link would take what the link shows: the link moves aside instead, and the
      // rename, finding nothing to move, brings the service's item down.
      return true;
    }
  }
  if (!ClearPath(host, change, change.copy->GetPath(), tell)) return true;
  return !SetAsideFilesAbove(host, change);
}

bool SetAsideFilesAbove(IOperationHost& host, ChangeData& change) {
  if (change.side != kLocalSide || (change.flags & kChangeDeleted) != 0) return false;
  const std::wstring root = host.LocalPath(std::wstring());
  const std::wstring& path = change.copy->GetPath();
  for (std::size_t slash = path.find(L'/', 1); slash != std::wstring::npos; slash = path.find(L'/', slash + 1)) {
    const std::wstring folder = FullLocalPath(root, path.substr(0, slash));
    DWORD attributes = 0;
    if (Platform::CurrentFileSystem().GetFileAttributes(folder, attributes) != 0) return false;
    if ((attributes & Platform::kFileAttributeDirectory) != 0) continue;
    // A file holds the name of a folder the service's item lies in (it was made here while that folder
    // was edited there, or the service made a folder of it): the file moves aside, as one that blocks a
    // new folder does, and goes up under its new name; the service's folder comes down.
    if (MoveToConflictName(folder).empty()) {
      change.AddEvent(Event(kTraceEvent, Event::Error, folder, std::wstring(),
                            L"\"" + Common::VisibleText(folder) +
                                L"\" is a file where the service has a folder, and it cannot be moved aside. It is "
                                L"tried again later."));
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace Impl2
}  // namespace HVXSync
