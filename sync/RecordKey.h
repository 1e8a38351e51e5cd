#pragma once
// How the records of one side are known and paired: the id that orders and finds them, and the record type
// of the other side.

#include <functional>
#include <string>

#include "common/NtfsId.h"
#include "ipc/records/Utf16Order.h"
#include "sync/FileInfo.h"

namespace HVXSync {

// The id that orders and finds the records of one side.
template <class FI>
struct RecordKey;
template <>
struct RecordKey<LocalFileInfo> {
  using Type = Common::NtfsId;
  using Less = std::less<Common::NtfsId>;
  static const Type& Of(const LocalFileInfo& record) { return record.localId; }
};
template <>
struct RecordKey<RemoteFileInfo> {
  using Type = std::wstring;
  using Less = HVXClient::Records::Utf16Less;
  static const Type& Of(const RemoteFileInfo& record) { return record.remoteId; }
};

// The record type of the other side.
template <class FI>
struct OtherSide;
template <>
struct OtherSide<LocalFileInfo> {
  using Type = RemoteFileInfo;
};
template <>
struct OtherSide<RemoteFileInfo> {
  using Type = LocalFileInfo;
};

}  // namespace HVXSync
