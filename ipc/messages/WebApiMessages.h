#pragma once
// The messages whose answer is the result of one web API method: the namespace and shell extensions ask the
// manager for them, and the server edition's manager asks its sync service, which runs the method and answers
// in the same form. MessageTypes.cpp registers them after the manager messages; every field below is in wire
// order.
//
// The tags stand for web API methods (see ManagerMessages.h); a tag whose answer carries the method's result
// names the result record as `Result`.

#include <cstdint>
#include <string>
#include <utility>

#include "common/DateTime.h"
#include "ipc/PipeArchive.h"
#include "ipc/messages/DateTimeWire.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/RequestBase.h"
#include "ipc/messages/WebRecordWire.h"
#include "ipc/records/DeletedEntry.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/FileVersion.h"
#include "ipc/records/Filespace.h"
#include "ipc/records/Member.h"
#include "ipc/records/Organization.h"
#include "ipc/records/SmallResults.h"
#include "ipc/records/Utf16Order.h"

namespace PipeTag {

// Web API methods: "login", "logoff", "getmember", "getfilespaces", "getorganizations", "getfeatures",
// "getorganization", "dir" (and "fastdir"), "mkdir", "del", "checkout", "checkin", "cancelcheckout", "ren",
// "getfileversions", "getdeletedentries", "getfilemetadata", "undeleteentry", "getdirlastchange".
struct LoginMethod {};
struct LogoffMethod {};
struct GetMemberMethod {
  using Result = HVXClient::Records::MemberResult;
};
struct GetFileSpacesMethod {
  using Result = HVXClient::Records::FilespaceList;
};
struct GetOrganizationsMethod {
  using Result = HVXClient::Records::OrganizationList;
};
struct GetFeaturesMethod {
  using Result = HVXClient::Records::FeatureList;
};
struct GetOrganizationMethod {
  using Result = HVXClient::Records::OrganizationInfo;
};
struct DirMethod {
  using Result = HVXClient::Records::DirEntryList;
};
struct MkDirMethod {};
struct DelMethod {};
struct CheckoutMethod {};
struct CheckinMethod {};
struct CancelCheckoutMethod {};
struct RenMethod {};
struct GetFileVersionsMethod {
  using Result = HVXClient::Records::FileVersionList;
};
struct GetDeletedEntriesMethod {
  using Result = HVXClient::Records::DeletedEntryList;
};
struct GetFileMetaDataMethod {
  using Result = HVXClient::Records::FileMetadata;
};
struct UndeleteEntryMethod {
  using Result = HVXClient::Records::DirEntryList;
};
struct GetDirLastChangeMethod {
  using Result = HVXClient::Records::DirLastChange;
};

}  // namespace PipeTag

// One organization.
class CHVXReqGetOrganization : public CHVXRequestBase {
 public:
  CHVXReqGetOrganization() = default;
  explicit CHVXReqGetOrganization(std::wstring orgId) : m_orgId(std::move(orgId)) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_orgId;
  }

  std::wstring m_orgId;
};

// A folder listing. The manager keys its pending listings by these requests, hence the order.
class CHVXReqDir : public CHVXReqFSpacePath<PipeTag::DirMethod> {
 public:
  // Any other mode asks for the ordinary listing.
  static constexpr int kFastDir = 2;

  CHVXReqDir() = default;
  CHVXReqDir(std::wstring filespaceId, std::wstring path, int mode)
      : CHVXReqFSpacePath(std::move(filespaceId), std::move(path)), m_mode(mode) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXReqFSpacePath<PipeTag::DirMethod>>(*this) & m_mode;
  }

  // By filespace, then path (both code unit by code unit, as the peers compare them), then mode.
  friend bool operator<(const CHVXReqDir& left, const CHVXReqDir& right) {
    const HVXClient::Records::Utf16Less less;
    if (less(left.m_filespaceId, right.m_filespaceId)) return true;
    if (less(right.m_filespaceId, left.m_filespaceId)) return false;
    if (less(left.m_path, right.m_path)) return true;
    if (less(right.m_path, left.m_path)) return false;
    return left.m_mode < right.m_mode;
  }

  int m_mode = 0;
};

// Download a file, or one version of it, to a local file. The manager answers with
// CHVXResNoResult<PipeTag::GetFileMethod>.
class CHVXReqGetFile : public CHVXRequestBase {
 public:
  CHVXReqGetFile() = default;
  CHVXReqGetFile(std::wstring filespaceId, std::wstring path, Common::DateTime version, std::wstring localPath,
                 std::int64_t size)
      : m_filespaceId(std::move(filespaceId)),
        m_path(std::move(path)),
        m_version(version),
        m_localPath(std::move(localPath)),
        m_size(size) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_filespaceId& m_path& m_version& m_localPath& m_size;
  }

  std::wstring m_filespaceId;
  std::wstring m_path;
  // The version's time; the null value asks for the current content.
  Common::DateTime m_version;
  // The local file to write.
  std::wstring m_localPath;
  // The expected size, for the progress display.
  std::int64_t m_size = 0;
};

// The deleted files, or folders, of a folder.
class CHVXReqGetDeletedEntries : public CHVXReqFSpacePath<PipeTag::GetDeletedEntriesMethod> {
 public:
  // Any other kind lists deleted files.
  static constexpr int kFolders = 2;

  CHVXReqGetDeletedEntries() = default;
  CHVXReqGetDeletedEntries(std::wstring filespaceId, std::wstring path, int kind)
      : CHVXReqFSpacePath(std::move(filespaceId), std::move(path)), m_kind(kind) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXReqFSpacePath<PipeTag::GetDeletedEntriesMethod>>(*this) & m_kind;
  }

  int m_kind = 0;
};

// Restore a deleted entry; the second path is the entry's delete cookie.
class CHVXReqUndeleteEntry : public CHVXReqFSpacePathPath<PipeTag::UndeleteEntryMethod> {
 public:
  CHVXReqUndeleteEntry() = default;
  CHVXReqUndeleteEntry(std::wstring filespaceId, std::wstring path, std::wstring deleteCookie, bool isFolder)
      : CHVXReqFSpacePathPath(std::move(filespaceId), std::move(path), std::move(deleteCookie)), m_isFolder(isFolder) {}

  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXReqFSpacePathPath<PipeTag::UndeleteEntryMethod>>(*this) & m_isFolder;
  }

  bool m_isFolder = false;
};

// Answers of their own name that carry a method's result. Each is a class of its own on the wire; its byte
// form is the template's (the root part, then the result), since the template instance it builds on is not
// registered and adds no base part.
class CHVXResGetFileVersions : public CHVXResAPIMethod<PipeTag::GetFileVersionsMethod> {
 public:
  using CHVXResAPIMethod::CHVXResAPIMethod;
};

class CHVXResGetDeletedEntries : public CHVXResAPIMethod<PipeTag::GetDeletedEntriesMethod> {
 public:
  using CHVXResAPIMethod::CHVXResAPIMethod;
};

class CHVXResGetFileMetaData : public CHVXResAPIMethod<PipeTag::GetFileMetaDataMethod> {
 public:
  using CHVXResAPIMethod::CHVXResAPIMethod;
};

class CHVXResUndeleteEntry : public CHVXResAPIMethod<PipeTag::UndeleteEntryMethod> {
 public:
  using CHVXResAPIMethod::CHVXResAPIMethod;
};
