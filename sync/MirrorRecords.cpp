// The keys and order of a mirror's two record files, "mirror_conf" and "UI_conf". Saving and loading walk
// the same list of fields, so the two can never disagree.

#include "common/Text.h"
#include "sync/IMirror.h"

using HVXSync::IMirror;

namespace {

// The local path is written as the bytes of its file name: a folder whose name is not valid UTF-8 must
// come back as the same folder, and for a valid name the text is the same as a wide string's.
void LocalPathValue(Common::OutArchive& archive, const std::wstring& path) {
  archive.Value(Common::ToFileNameBytes(path));
}

void LocalPathValue(Common::InArchive& archive, std::wstring& path) {
  std::string bytes = Common::ToFileNameBytes(path);
  archive.Value(bytes);
  path = Common::FromFileNameBytes(bytes);
}

template <class Archive>
void ConfFields(Archive& archive, IMirror::Conf& record) {
  archive.Key("localPath");
  LocalPathValue(archive, record.localPath);
  archive.Key("filespaceId");
  archive.Value(record.filespaceId);
  archive.Key("remotePath");
  archive.Value(record.remotePath);
  archive.Key("isAutomaticSync");
  archive.Value(record.isAutomaticSync);
  archive.Key("syncMode");
  archive.Value(record.syncMode);
  archive.Key("lastDirChange");
  archive.Value(record.lastDirChange);
}

template <class Archive>
void InfoFields(Archive& archive, IMirror::Info& record) {
  archive.Key("nameOrg");
  archive.Value(record.nameOrg);
  archive.Key("nameFilespace");
  archive.Value(record.nameFilespace);
  archive.Key("titleFilespace");
  archive.Value(record.titleFilespace);
  archive.Key("lastSyncTime");
  archive.Value(record.lastSyncTime);
  archive.Key("lastSuccessfulSyncTime");
  archive.Value(record.lastSuccessfulSyncTime);
}

}  // namespace

void Common::ClassSerializator<IMirror::Conf>::Save(OutObjectScope& scope) { ConfFields(scope.GetArchive(), m_record); }
void Common::ClassSerializator<IMirror::Conf>::Load(InObjectScope& scope) { ConfFields(scope.GetArchive(), m_record); }
void Common::ClassSerializator<IMirror::Info>::Save(OutObjectScope& scope) { InfoFields(scope.GetArchive(), m_record); }
void Common::ClassSerializator<IMirror::Info>::Load(InObjectScope& scope) { InfoFields(scope.GetArchive(), m_record); }
