#pragma once
// How the records that cannot serialize themselves travel in pipe messages.
// - A progress is its done and total counts; the stamp stays behind, so a received progress carries
//   the time at which the receiver made it.
// - A login error is its text and its code, read back through its constructor.

#include <string>
#include <utility>

#include "common/Operation.h"
#include "ipc/PipeArchive.h"
#include "ipc/records/LoginError.h"

namespace PipeArchive {

template <>
struct RecordIO<Common::Progress> {
  static void Save(OutArchive& ar, const Common::Progress& progress) { ar& progress.done& progress.total; }
  static void Load(InArchive& ar, Common::Progress& progress) { ar& progress.done& progress.total; }
};

template <>
struct RecordIO<HVXClient::LoginError> {
  static void Save(OutArchive& ar, const HVXClient::LoginError& error) { ar& error.GetMessage() & error.GetCode(); }
  static void Load(InArchive& ar, HVXClient::LoginError& error) {
    std::wstring message;
    int code = 0;
    ar& message& code;
    error = HVXClient::LoginError(std::move(message), code);
  }
};

}  // namespace PipeArchive
