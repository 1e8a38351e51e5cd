#pragma once
// The methods that move file contents and handle single files: "getfile" downloads one or several files,
// "putfile" uploads one or several files (whole, or one piece of a large file), "checkout", "checkin" and
// "cancelcheckout" lock and unlock a file for editing, "getfileversions" lists a file's versions and
// "getfilemetadata" reads one aspect of a file's metadata.
//
// Authentication modes to run them with: "putfile" 1 (an expired ticket fails the call, the caller
// decides), every other 2.
//
// Threads: a definition reads its parameters on the constructing thread (a multi-file "putfile" reads
// every file into memory there); bodies, writers and targets are then used by the transport thread until
// the call has completed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/AsyncIo.h"
#include "common/DateTime.h"
#include "common/ReadWrite.h"
#include "webapi/methods/Api.h"
#include "webapi/transport/Client.h"

namespace HVXClient {

// One file of a "putfile" call. Exactly one of bodySource and bodyStream is set. A copy shares the
// bodies.
struct API<wchar_t>::PutFileInformation {
  // From a synchronous source: size is the source's size (read at construction).
  PutFileInformation(std::wstring filespaceId, std::wstring path, std::shared_ptr<Common::IReadWithSize> bodySource,
                     bool replace, std::optional<Common::DateTime> modifyTime,
                     std::optional<Common::DateTime> createTime, std::optional<Common::DateTime> versionTime,
                     std::optional<std::wstring> memberId, std::optional<std::wstring> deleteCookie,
                     std::wstring contentType, std::optional<Common::DateTime> localModifyTime);
  // From an asynchronous stream that sends `size` bytes.
  PutFileInformation(std::wstring filespaceId, std::wstring path, std::shared_ptr<Common::AsyncRead> bodyStream,
                     std::int64_t size, bool replace, std::optional<Common::DateTime> modifyTime,
                     std::optional<Common::DateTime> createTime, std::optional<Common::DateTime> versionTime,
                     std::optional<std::wstring> memberId, std::optional<std::wstring> deleteCookie,
                     std::wstring contentType, std::optional<Common::DateTime> localModifyTime);

  // The bytes to send start at `offset` of the file: a source is positioned there, a stream told to read
  // from there. `size` stays the caller's to set (the piece's length).
  void SetRange(std::int64_t offset);
  void SetChunk(std::int64_t start, bool commit) {
    startPosition = start;
    commitUpload = commit;
  }
  void SetEntryId(const std::wstring& id) { entryId = id; }

  std::wstring filespaceId;
  std::wstring path;
  std::wstring entryId;  // sent only when not empty
  std::shared_ptr<Common::IReadWithSize> bodySource;
  std::shared_ptr<Common::AsyncRead> bodyStream;
  std::int64_t size = 0;  // the bytes sent (from the range's start on)
  bool replace = false;
  std::optional<Common::DateTime> modifyTime;
  std::optional<Common::DateTime> createTime;
  std::optional<Common::DateTime> versionTime;
  std::optional<std::wstring> memberId;
  std::optional<std::wstring> deleteCookie;
  std::wstring contentType;  // empty: "application/octet-stream"
  std::optional<Common::DateTime> localModifyTime;
  std::int64_t startPosition = -1;  // sent with commitUpload when 0 or more
  bool commitUpload = false;
  std::int64_t rangeOffset = 0;  // where SetRange put the start of the bytes

 private:
  // Both bodies; the public constructors check that theirs is set.
  PutFileInformation(std::wstring filespaceId, std::wstring path, std::shared_ptr<Common::IReadWithSize> bodySource,
                     std::shared_ptr<Common::AsyncRead> bodyStream, std::int64_t size, bool replace,
                     std::optional<Common::DateTime> modifyTime, std::optional<Common::DateTime> createTime,
                     std::optional<Common::DateTime> versionTime, std::optional<std::wstring> memberId,
                     std::optional<std::wstring> deleteCookie, std::wstring contentType,
                     std::optional<Common::DateTime> localModifyTime);
};

struct API<wchar_t>::GetFileImpl {
  struct Params {
    std::wstring filespaceId;
    std::vector<std::wstring> paths;  // one path: a plain download; several: a zip archive of them
    std::optional<Common::DateTime> versionTime;
    std::shared_ptr<Common::IWrite> outputStream;      // where the bytes go, or else
    std::shared_ptr<Common::AsyncWrite> outputTarget;  // used when there is no outputStream
  };
  using Result = Records::NoResult;
  // std::invalid_argument without paths or without an output.
  GetFileImpl(Client&, const Params& params, MethodInfo& info, MethodData& data);
  // Nothing to read on success (the bytes went to the output); otherwise the envelope's failure.
  static Result ParseResult(const GetFileImpl&, Client::Request& request);
};

struct API<wchar_t>::PutFileImpl {
  struct Params {
    std::vector<PutFileInformation> files;  // in upload order
  };
  using Result = std::vector<CreatedEntry>;
  // One file: a raw POST streamed from its body (exactly `size` bytes from the range's start). Several: a
  // form holding every file in memory, read here; std::invalid_argument for no file at all or a file with
  // a stream instead of a source, std::runtime_error when a source holds fewer bytes than its size.
  PutFileImpl(Client&, const Params& params, MethodInfo& info, MethodData& data);
  static Result ParseResult(const PutFileImpl&, Client::Request& request);
};

// The check-out methods: their parameters, and nothing to read but the envelope.
struct API<wchar_t>::CheckoutImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
  };
  using Result = Records::NoResult;
  CheckoutImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const CheckoutImpl&, Client::Request& request);
};

// Sends the path without the edit copy's suffix (EditCopySuffix at its very end).
struct API<wchar_t>::CheckinImpl {
  using Params = CheckoutImpl::Params;
  using Result = Records::NoResult;
  CheckinImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const CheckinImpl&, Client::Request& request);
};

struct API<wchar_t>::CancelCheckoutImpl {
  using Params = CheckoutImpl::Params;
  using Result = Records::NoResult;
  CancelCheckoutImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const CancelCheckoutImpl&, Client::Request& request);
};

struct API<wchar_t>::GetFileVersionsImpl {
  using Params = CheckoutImpl::Params;
  using Result = Records::FileVersionList;  // earliest first; equal times keep the answer's order
  GetFileVersionsImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetFileVersionsImpl&, Client::Request& request);
};

struct API<wchar_t>::GetFileMetaDataImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    std::wstring aspect;
  };
  using Result = Records::FileMetadata;  // a later element of the same name replaces the earlier value
  GetFileMetaDataImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetFileMetaDataImpl&, Client::Request& request);
};

// The path that "checkin" and "cancelcheckout" send for `path`.
std::wstring WithoutEditCopySuffix(const std::wstring& path);

}  // namespace HVXClient
