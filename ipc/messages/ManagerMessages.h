#pragma once
// The messages that the namespace extension, the shell extension and the stop tool exchange with the
// manager over its pipe, and the notifications that the manager pushes to its notification clients.
// MessageTypes.cpp registers them in the order that gives them their class numbers; every field below is
// in wire order.
//
// Several answers and requests are template instances told apart by a tag (PipeTag). Where the tag names
// a web API method, it stands for that method: the shell libraries that use these messages do not link
// the web client, and the C++ name never reaches the wire, only the class number does.

#include <cstdint>
#include <string>
#include <utility>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "ipc/PipeArchive.h"
#include "ipc/messages/DateTimeWire.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/RecordWire.h"
#include "ipc/messages/RequestBase.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/records/LoginError.h"
#include "ipc/records/TransferJobs.h"

namespace PipeTag {

struct IsLogged {};
struct UploadFiles {};
struct MirrorFile {};
struct GetMirrorPath {};
struct GetMirrorDir {};
struct GetCreateMirrorPath {};
struct GetTempFilePath {};
struct ShowFileProperties {};
struct CopyMove {};
struct RefreshFolders {};
struct RemoveMirror {};
struct AddMirror {};
struct CheckPathExistence {};
struct ShowDeletedFiles {};
struct ShowFileVersions {};
struct GetProgressInfo {};
struct CancelTransfer {};
struct CheckIsCurrentOrganizationReadOnly {};

// Web API methods: "getfile", "deletefilespace", "setfilespace".
struct GetFileMethod {};
struct DeleteFileSpaceMethod {};
struct SetFileSpaceMethod {};

}  // namespace PipeTag

// ---- login state ----

// Whether a member is logged in, and who. The manager leaves the login error at its default.
class CHVXResIsLogged : public CHVXRequestBase {
 public:
  CHVXResIsLogged() = default;
  CHVXResIsLogged(bool logged, std::wstring memberId, std::wstring orgId, std::wstring orgShortname,
                  std::wstring orgTitle, HVXClient::LoginError loginError = {})
      : m_logged(logged),
        m_memberId(std::move(memberId)),
        m_orgId(std::move(orgId)),
        m_orgShortname(std::move(orgShortname)),
        m_orgTitle(std::move(orgTitle)),
        m_loginError(std::move(loginError)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) &
        m_logged& m_memberId& m_orgId& m_orgShortname& m_orgTitle& m_loginError;
  }

  bool m_logged = false;
  std::wstring m_memberId;
  std::wstring m_orgId;
  std::wstring m_orgShortname;
  std::wstring m_orgTitle;
  HVXClient::LoginError m_loginError;
};

// ---- synchronized folders ----

// May the local folder be synchronized?
class CHVXReqCanSync : public CHVXRequestBase {
 public:
  CHVXReqCanSync() = default;
  explicit CHVXReqCanSync(std::wstring path) : m_path(std::move(path)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path;
  }

  std::wstring m_path;
};

class CHVXResCanSync : public CHVXRequestBase {
 public:
  CHVXResCanSync() = default;
  CHVXResCanSync(bool canSync, bool limitReached, bool accessDenied, bool isLocal)
      : m_canSync(canSync), m_limitReached(limitReached), m_accessDenied(accessDenied), m_isLocal(isLocal) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_canSync& m_limitReached& m_accessDenied& m_isLocal;
  }

  // The shell extension offers synchronization (shows its menu entry) when this is set.
  bool m_canSync = false;
  // The number of synchronized folders is at its maximum.
  bool m_limitReached = false;
  // The manager cannot read and write the folder.
  bool m_accessDenied = false;
  // The folder is on a fixed drive.
  bool m_isLocal = false;
};

// Stop synchronizing the local folder.
class CHVXReqRemoveMirror : public CHVXRequestBase {
 public:
  CHVXReqRemoveMirror() = default;
  explicit CHVXReqRemoveMirror(std::wstring path) : m_path(std::move(path)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path;
  }

  std::wstring m_path;
};

// Start synchronizing the local folder.
class CHVXReqAddMirror : public CHVXRequestBase {
 public:
  enum Mode : int { BothWays = 1, RemoteToLocal = 2 };

  CHVXReqAddMirror() = default;
  CHVXReqAddMirror(std::wstring path, int mode) : m_path(std::move(path)), m_mode(mode) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path& m_mode;
  }

  std::wstring m_path;
  // One of Mode (any value travels).
  int m_mode = 0;
};

// The state of a local path for the overlay icons.
class CHVXReqIsPathInMirror : public CHVXRequestBase {
 public:
  CHVXReqIsPathInMirror() = default;
  explicit CHVXReqIsPathInMirror(std::wstring path) : m_path(std::move(path)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path;
  }

  std::wstring m_path;
};

class CHVXResIsPathInMirror : public CHVXRequestBase {
 public:
  CHVXResIsPathInMirror() = default;
  CHVXResIsPathInMirror(int state, bool isRoot, bool automaticSync)
      : m_state(state), m_isRoot(isRoot), m_automaticSync(automaticSync) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_state& m_isRoot& m_automaticSync;
  }

  // The path state that the sync engine reports.
  int m_state = 0;
  // The path is the synchronized folder itself.
  bool m_isRoot = false;
  // That folder synchronizes automatically.
  bool m_automaticSync = false;
};

// ---- uploads, copies and file content ----

class CHVXReqUploadFiles : public CHVXRequestBase {
 public:
  CHVXReqUploadFiles() = default;
  explicit CHVXReqUploadFiles(TUploadData data) : m_data(std::move(data)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_data;
  }

  TUploadData m_data;
};

class CHVXReqCopyMove : public CHVXRequestBase {
 public:
  CHVXReqCopyMove() = default;
  explicit CHVXReqCopyMove(TCopyMoveData data) : m_data(std::move(data)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_data;
  }

  TCopyMoveData m_data;
};

// Read a file's content through a data pipe. The manager answers with CHVXResGetFileStreamBegin, sends
// the bytes through the named data pipe, then answers again: CHVXResNoResult<PipeTag::GetFileMethod> on
// success, CHVXResponseError otherwise.
class CHVXReqGetFileStream : public CHVXRequestBase {
 public:
  CHVXReqGetFileStream() = default;
  CHVXReqGetFileStream(std::wstring filespaceId, std::wstring path, std::int64_t size)
      : m_filespaceId(std::move(filespaceId)), m_path(std::move(path)), m_size(size) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_path& m_size;
  }

  std::wstring m_filespaceId;
  std::wstring m_path;
  // The file's size in bytes, for the progress display.
  std::int64_t m_size = 0;
};

// The same for one version of the file.
class CHVXReqGetFileVersionStream : public CHVXRequestBase {
 public:
  CHVXReqGetFileVersionStream() = default;
  CHVXReqGetFileVersionStream(std::wstring filespaceId, std::wstring path, Common::DateTime version, std::int64_t size)
      : m_filespaceId(std::move(filespaceId)), m_path(std::move(path)), m_version(version), m_size(size) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_path& m_version& m_size;
  }

  std::wstring m_filespaceId;
  std::wstring m_path;
  // The version's time.
  Common::DateTime m_version;
  std::int64_t m_size = 0;
};

// The first answer of a stream exchange: the name of the data pipe that carries the bytes.
class CHVXResGetFileStreamBegin : public CHVXRequestBase {
 public:
  CHVXResGetFileStreamBegin() = default;
  explicit CHVXResGetFileStreamBegin(std::wstring pipeName) : m_pipeName(std::move(pipeName)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_pipeName;
  }

  std::wstring m_pipeName;
};

// ---- the local mirror folder ----

// The manager's local mirror folder (a request of its own class, without the template).
class CHVXReqGetMirrorDir : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// Like CHVXReqFSpacePath<PipeTag::GetMirrorPath>, but the manager also creates the local folders.
class CHVXReqGetCreateMirrorPath : public CHVXRequestBase {
 public:
  CHVXReqGetCreateMirrorPath() = default;
  CHVXReqGetCreateMirrorPath(std::wstring filespaceId, std::wstring path, int mode)
      : m_filespaceId(std::move(filespaceId)), m_path(std::move(path)), m_mode(mode) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_path& m_mode;
  }

  std::wstring m_filespaceId;
  std::wstring m_path;
  // Handed to the folder creation.
  int m_mode = 0;
};

// ---- filespaces and remote entries ----

// The member's access level to a resource.
class CHVXReqGetResourceACLLevel : public CHVXRequestBase {
 public:
  // The resource type of a filespace.
  static constexpr int kFilespace = 1;

  CHVXReqGetResourceACLLevel() = default;
  CHVXReqGetResourceACLLevel(std::wstring resourceId, int resourceType)
      : m_resourceId(std::move(resourceId)), m_resourceType(resourceType) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_resourceId& m_resourceType;
  }

  std::wstring m_resourceId;
  int m_resourceType = 0;
};

class CHVXResGetResourceACLLevel : public CHVXRequestBase {
 public:
  CHVXResGetResourceACLLevel() = default;
  explicit CHVXResGetResourceACLLevel(int level) : m_level(level) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_level;
  }

  // 0 for no access up to 5 for an owner.
  int m_level = 0;
};

class CHVXReqDeleteFileSpace : public CHVXRequestBase {
 public:
  CHVXReqDeleteFileSpace() = default;
  explicit CHVXReqDeleteFileSpace(std::wstring filespaceId) : m_filespaceId(std::move(filespaceId)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId;
  }

  std::wstring m_filespaceId;
};

// Open the service's page that creates a filespace in the organization.
class CHVXReqCreateFilespace : public CHVXRequestBase {
 public:
  CHVXReqCreateFilespace() = default;
  explicit CHVXReqCreateFilespace(std::wstring orgId) : m_orgId(std::move(orgId)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_orgId;
  }

  std::wstring m_orgId;
};

// Does the remote entry still exist? Its base part is the template instance, written as a base object.
class CHVXReqCheckPathExistence : public CHVXReqFSpacePath<PipeTag::CheckPathExistence> {
 public:
  CHVXReqCheckPathExistence() = default;
  CHVXReqCheckPathExistence(std::wstring filespaceId, std::wstring path, bool isFile)
      : CHVXReqFSpacePath(std::move(filespaceId), std::move(path)), m_isFile(isFile) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXReqFSpacePath<PipeTag::CheckPathExistence>>(*this) & m_isFile;
  }

  // A file, rather than a folder or a filespace.
  bool m_isFile = false;
};

// Open the manager's file-versions window for the file m_folderPath + "/" + m_fileName.
class CHVXReqShowFileVersions : public CHVXRequestBase {
 public:
  CHVXReqShowFileVersions() = default;
  CHVXReqShowFileVersions(std::wstring filespaceId, std::wstring folderPath, std::wstring fileName,
                          std::wstring location, std::int64_t ownerWindow)
      : m_filespaceId(std::move(filespaceId)),
        m_folderPath(std::move(folderPath)),
        m_fileName(std::move(fileName)),
        m_location(std::move(location)),
        m_ownerWindow(ownerWindow) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) &
        m_filespaceId& m_folderPath& m_fileName& m_location& m_ownerWindow;
  }

  std::wstring m_filespaceId;
  // The folder that holds the file, within the filespace.
  std::wstring m_folderPath;
  // The file's name as shown.
  std::wstring m_fileName;
  // The location text shown before the file name in the window title.
  std::wstring m_location;
  // The window handle of the requesting window, the new window's owner.
  std::int64_t m_ownerWindow = 0;
};

// The progress of the manager's running transfer of a path.
class CHVXResGetProgressInfo : public CHVXRequestBase {
 public:
  CHVXResGetProgressInfo() = default;
  CHVXResGetProgressInfo(bool found, Common::Progress progress) : m_found(found), m_progress(progress) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_found& m_progress;
  }

  bool m_found = false;
  Common::Progress m_progress;
};

// ---- notifications (manager to its notification clients; never answered) ----

// Remote content changed: refresh the views.
class CHVXReqNotifyRefresh : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

class CHVXReqNotifyLogin : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

class CHVXReqNotifyLogoff : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};

// A folder was added to or removed from synchronization.
class CHVXReqNotifyAddRemoveMirrorOK : public CHVXRequestBase {
 public:
  CHVXReqNotifyAddRemoveMirrorOK() = default;
  explicit CHVXReqNotifyAddRemoveMirrorOK(std::wstring path) : m_path(std::move(path)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path;
  }

  std::wstring m_path;
};

// Local entries of a synchronized folder changed.
class CHVXReqNotifySyncFolderChanged : public CHVXRequestBase {
 public:
  CHVXReqNotifySyncFolderChanged() = default;
  CHVXReqNotifySyncFolderChanged(std::wstring path, std::wstring path2, bool flag)
      : m_path(std::move(path)), m_path2(std::move(path2)), m_flag(flag) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_path& m_path2& m_flag;
  }

  // The synchronized folder's local path.
  std::wstring m_path;
  // The changed entry's local path, or the folder itself.
  std::wstring m_path2;
  // The whole folder changed.
  bool m_flag = false;
};

// The manager is about to show a window: let it take the foreground.
class CHVXReqNotifyAllowSetForegroundWindow : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this);
  }
};
