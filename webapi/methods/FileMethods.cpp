/*
 * Turns parameter structs into web API requests for moving, locking and describing single files,
 * and turns the answers into results. Each method's constructor fills a MethodInfo with name,
 * kind, timeout class and parameters; the transfers also hand their body or output to MethodData.
 * Once the request has run, the matching static ParseResult reads it. A ranged upload needs an
 * order of calls: SetRange, the piece's size and SetChunk come before the "putfile" constructor,
 * which copies those numbers. The bodies themselves are shared, not copied, so the source must
 * then be left alone until the call is over.
 */
#include "webapi/methods/FileMethods.h"

#include <algorithm>
#include <stdexcept>

#include "common/Json.h"
#include "common/Text.h"

namespace HVXClient {
namespace {

void Describe(MethodInfo& info, const char* name, int kind, int timeoutClass) {
  info.SetName(name);
  info.SetKind(kind);
  info.SetTimeoutClass(timeoutClass);
}

// The bytes of one upload from a synchronous source: `size` bytes from `offset` on. It announces its own
// size, so a piece of a file is sent as a piece and not as the whole file.
class RangeSource final : public Common::IReadWithSize {
 public:
  // Does not move the source: position 0 of the range assumes that the source stands at `offset`
  // already, as SetRange leaves it, until a Seek places both.
  RangeSource(std::shared_ptr<Common::IReadWithSize> source, std::int64_t offset, std::int64_t size)
      : m_source(std::move(source)), m_offset(offset), m_size(size) {}

  std::size_t Read(void* buffer, std::size_t n) override {
    // Not negative, since Seek clamps m_position to m_size and a read asks for no more than is
    // left. With size 100 and position 90, a read of 64 asks the source for 10; at position 100 it
    // asks for 0, which ends the piece although the source may hold more.
    const auto left = static_cast<std::size_t>(m_size - m_position);
    const std::size_t count = m_source->Read(buffer, std::min(n, left));
    m_position += static_cast<std::int64_t>(count);
    return count;
  }
  void Seek(std::uint64_t position) override {
    // Positions count from the range's start, so with offset 1000 and size 100 a Seek(40) puts the
    // source at 1040 and leaves 60 bytes. A Seek(150) is clamped to 100 in m_position, so the next
    // read asks for nothing instead of letting the subtraction in Read wrap around.
    m_source->Seek(static_cast<std::uint64_t>(m_offset) + position);
    m_position = static_cast<std::int64_t>(std::min<std::uint64_t>(position, static_cast<std::uint64_t>(m_size)));
  }
  std::uint64_t GetSize() override { return static_cast<std::uint64_t>(m_size); }

 private:
  // Shared with the caller's PutFileInformation and its copies. Read continues wherever the source
  // stands, so nothing else may move or read the source while this range is being sent.
  const std::shared_ptr<Common::IReadWithSize> m_source;
  const std::int64_t m_offset;
  const std::int64_t m_size;
  // Counted from m_offset, from 0 to m_size; it has to move in step with the source's own
  // position.
  std::int64_t m_position = 0;
};

// The suffix is "" for a single file and the file's number in a form with several, so the second
// file's path goes out as "path2". The same number ties these parameters to the part holding the
// file's bytes.
void AddFileParameters(MethodInfo& info, const API<wchar_t>::PutFileInformation& file, const std::string& suffix) {
  info.AddParameter("filespaceid" + suffix, file.filespaceId);
  info.AddParameter("path" + suffix, file.path);
  info.AddParameter("replace" + suffix, file.replace);
  API<wchar_t>::AddOptionalParameter(info, "modifytime" + suffix, file.modifyTime);
  API<wchar_t>::AddOptionalParameter(info, "createtime" + suffix, file.createTime);
  API<wchar_t>::AddOptionalParameter(info, "versiontime" + suffix, file.versionTime);
  API<wchar_t>::AddOptionalParameter(info, "memberid" + suffix, file.memberId);
  API<wchar_t>::AddOptionalParameter(info, "deletecookie" + suffix, file.deleteCookie);
  API<wchar_t>::AddOptionalParameter(info, "localmodifytime" + suffix, file.localModifyTime);
  if (!file.entryId.empty()) info.AddParameter("entryId" + suffix, file.entryId);
  // 0 is a real start, that of a file's first piece, hence the test against -1's side and not for
  // zero. A commitUpload set without a start position is not sent.
  if (file.startPosition >= 0) {
    info.AddParameter("startPosition" + suffix, static_cast<long long>(file.startPosition));
    info.AddParameter("commitUpload" + suffix, file.commitUpload);
  }
}

// The whole of a multi-file entry, read here; a source that holds fewer bytes than it announced (or none
// at all) is refused before anything is sent.
std::shared_ptr<std::vector<unsigned char>> ReadWhole(const API<wchar_t>::PutFileInformation& file,
                                                      std::size_t number) {
  // `number` counts from 1, like the parameter suffixes, so the messages name the file as the
  // request would. A stream cannot be read here synchronously and is therefore refused.
  if (!file.bodySource) {
    throw std::invalid_argument("putfile: file " + std::to_string(number) +
                                " of several has no body source (streams go one file per call)");
  }
  // Asks the source for its size again and ignores file.size and rangeOffset. Reading starts where
  // the source stands, without a seek: a source of 100 bytes already moved to 40 yields 60 and is
  // refused below. An empty source passes, as 0 of 0 bytes, and gives an empty part.
  const std::uint64_t size = file.bodySource->GetSize();
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(size));
  const std::size_t got = file.bodySource->ReadUpTo(bytes->data(), bytes->size());
  if (got != bytes->size()) {
    throw std::runtime_error("putfile: the source of file " + std::to_string(number) + " ended after " +
                             std::to_string(got) + " of " + std::to_string(size) + " bytes");
  }
  return bytes;
}

}  // namespace

// Compares exactly, case included, and takes off one suffix at most. For a suffix of 5 characters
// and a path of 12, the comparison starts at 7 and the first 7 characters remain. The length test
// must come first: for a shorter path the unsigned subtraction would wrap and compare would throw
// std::out_of_range.
std::wstring WithoutEditCopySuffix(const std::wstring& path) {
  const std::wstring suffix = API<wchar_t>::EditCopySuffix;
  if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return path.substr(0, path.size() - suffix.size());
  }
  return path;
}

// --- PutFileInformation

API<wchar_t>::PutFileInformation::PutFileInformation(
    std::wstring filespaceId_, std::wstring path_, std::shared_ptr<Common::IReadWithSize> bodySource_, bool replace_,
    std::optional<Common::DateTime> modifyTime_, std::optional<Common::DateTime> createTime_,
    std::optional<Common::DateTime> versionTime_, std::optional<std::wstring> memberId_,
    std::optional<std::wstring> deleteCookie_, std::wstring contentType_,
    std::optional<Common::DateTime> localModifyTime_)
    : PutFileInformation(std::move(filespaceId_), std::move(path_), std::move(bodySource_), nullptr, 0, replace_,
                         modifyTime_, createTime_, versionTime_, std::move(memberId_), std::move(deleteCookie_),
                         std::move(contentType_), localModifyTime_) {
  // Tests the member, because the parameter was moved from during delegation. The size is passed
  // on as 0 and filled in here, since asking the source for it in the initializer would
  // dereference a null pointer before this check.
  if (!bodySource) throw std::invalid_argument("PutFileInformation: no body source");
  size = static_cast<std::int64_t>(bodySource->GetSize());
}

API<wchar_t>::PutFileInformation::PutFileInformation(
    std::wstring filespaceId_, std::wstring path_, std::shared_ptr<Common::AsyncRead> bodyStream_, std::int64_t size_,
    bool replace_, std::optional<Common::DateTime> modifyTime_, std::optional<Common::DateTime> createTime_,
    std::optional<Common::DateTime> versionTime_, std::optional<std::wstring> memberId_,
    std::optional<std::wstring> deleteCookie_, std::wstring contentType_,
    std::optional<Common::DateTime> localModifyTime_)
    : PutFileInformation(std::move(filespaceId_), std::move(path_), nullptr, std::move(bodyStream_), size_, replace_,
                         modifyTime_, createTime_, versionTime_, std::move(memberId_), std::move(deleteCookie_),
                         std::move(contentType_), localModifyTime_) {
  // Again the member and not the moved-from parameter. A size of 0 is accepted; the stream itself
  // is not asked how much it holds, so the caller's number stands.
  if (!bodyStream) throw std::invalid_argument("PutFileInformation: no body stream");
  if (size < 0) throw std::invalid_argument("PutFileInformation: negative size");
}

// Checks nothing itself. Each public constructor passes nullptr for the other kind of body and
// then tests its own, which establishes the "exactly one body" rule that SetRange and "putfile"
// rely on when they test bodySource alone.
API<wchar_t>::PutFileInformation::PutFileInformation(
    std::wstring filespaceId_, std::wstring path_, std::shared_ptr<Common::IReadWithSize> bodySource_,
    std::shared_ptr<Common::AsyncRead> bodyStream_, std::int64_t size_, bool replace_,
    std::optional<Common::DateTime> modifyTime_, std::optional<Common::DateTime> createTime_,
    std::optional<Common::DateTime> versionTime_, std::optional<std::wstring> memberId_,
    std::optional<std::wstring> deleteCookie_, std::wstring contentType_,
    std::optional<Common::DateTime> localModifyTime_)
    : filespaceId(std::move(filespaceId_)),
      path(std::move(path_)),
      bodySource(std::move(bodySource_)),
      bodyStream(std::move(bodyStream_)),
      size(size_),
      replace(replace_),
      modifyTime(modifyTime_),
      createTime(createTime_),
      versionTime(versionTime_),
      memberId(std::move(memberId_)),
      deleteCookie(std::move(deleteCookie_)),
      contentType(std::move(contentType_)),
      localModifyTime(localModifyTime_) {}

// Moves the body, which copies of this object share, but records the offset in this object alone:
// a copy made earlier keeps its old rangeOffset while its body has moved. Set the range of one
// piece, send it, and then go on to the next.
void API<wchar_t>::PutFileInformation::SetRange(std::int64_t offset) {
  rangeOffset = offset;
  if (bodySource) {
    bodySource->Seek(static_cast<std::uint64_t>(offset));
  } else {
    bodyStream->SetOffset(offset);
  }
}

// --- getfile

API<wchar_t>::GetFileImpl::GetFileImpl(Client&, const Params& params, MethodInfo& info, MethodData& data) {
  if (params.paths.empty()) throw std::invalid_argument("getfile: no path");
  if (!params.outputStream && !params.outputTarget) throw std::invalid_argument("getfile: no output");
  const bool one = params.paths.size() == 1;
  Describe(info, "getfile", one ? MethodInfo::kQueryGet : MethodInfo::kForm, MethodInfo::kSpeedCaps);
  info.AddParameter("filespaceid", params.filespaceId);
  // A null time counts as no time at all, so the parameter is left out.
  if (params.versionTime && !params.versionTime->IsNull()) info.AddParameter("versiontime", *params.versionTime);
  if (one) {
    info.AddParameter("path", params.paths.front());
  } else {
    // Several paths are numbered from 1 and followed by their count: two paths give "path1",
    // "path2" and an "upcount" of "2". A single path has neither number nor count.
    for (std::size_t i = 0; i < params.paths.size(); ++i) {
      info.AddParameter("path" + std::to_string(i + 1), params.paths[i]);
    }
    info.AddParameter("upcount", std::to_string(params.paths.size()));
  }
  if (params.outputStream) {
    data.SetResponseWriter(params.outputStream);
  } else {
    data.SetResponseTarget(params.outputTarget);
  }
  data.SetResume(true);
}

API<wchar_t>::GetFileImpl::Result API<wchar_t>::GetFileImpl::ParseResult(const GetFileImpl&, Client::Request& request) {
  // The body of a successful answer is the file's own bytes, already passed to the output, so it
  // must not be parsed as an envelope; a failed answer is.
  if (!request.IsSuccess()) ParseResponse(request, true);
  return {};
}

// --- putfile

API<wchar_t>::PutFileImpl::PutFileImpl(Client&, const Params& params, MethodInfo& info, MethodData& data) {
  const std::size_t count = params.files.size();
  if (count == 0) throw std::invalid_argument("putfile: no file");
  // A single file's bytes are the whole request body, which leaves the query for its parameters.
  // Several files share one form with their parameters.
  Describe(info, "putfile", count == 1 ? MethodInfo::kQueryPost : MethodInfo::kForm, MethodInfo::kSpeedCaps);
  if (count == 1) {
    const PutFileInformation& file = params.files.front();
    AddFileParameters(info, file, "");
    info.SetContentType(Common::ToUtf8(file.contentType));
    if (file.bodySource) {
      // Caps the upload at file.size bytes from rangeOffset, so a 100-byte piece of a larger
      // source is announced and sent as 100 bytes.
      data.SetBodySource(std::make_shared<RangeSource>(file.bodySource, file.rangeOffset, file.size));
      // RangeSource adds rangeOffset to each seek. Giving the offset here as well would count it
      // twice: with an offset of 1000, a seek to 1000 would land at 2000.
      data.SetBodyStart(0);  // the range's own start
    } else {
      data.SetBodyStream(file.bodyStream, file.size);
      // No wrapper shifts positions for a stream, so the start is given as the offset in the file,
      // the same one SetRange told the stream.
      data.SetBodyStart(file.rangeOffset);
    }
    return;
  }
  info.AddParameter("upcount", std::to_string(count));
  std::vector<MethodData::FilePart> parts;
  // Every file is read before the first part is handed to `data`, so a source that fails throws
  // out of the constructor with no part added. All the contents are in memory together by then,
  // which makes the sum of the file sizes the cost of one call.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i + 1);
    AddFileParameters(info, params.files[i], number);
    parts.push_back(
        {"upfile" + number, "file", Common::ToUtf8(params.files[i].contentType), ReadWhole(params.files[i], i + 1)});
  }
  for (MethodData::FilePart& part : parts) data.AddPart(std::move(part));
}

API<wchar_t>::PutFileImpl::Result API<wchar_t>::PutFileImpl::ParseResult(const PutFileImpl&, Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  CheckSuccess(request, object);
  Result entries;
  // The answer has two shapes: a single entry with its "entryId" at the top level, or a "data"
  // array with one element per entry, kept in the array's order. An answer with neither gives an
  // empty list, so callers must not take a first entry for granted.
  if (json_object* id = Common::JsonFindMember(object, "entryId")) {
    CreatedEntry entry;
    Common::JsonGetWString(entry.entryId, id);
    Common::JsonGetWString(entry.path, Common::JsonGetMember(object, "path"));
    entries.push_back(std::move(entry));
  } else if (HasData(object)) {
    for (json_object* element : Common::JsonArray(Common::JsonGetMember(object, "data"))) {
      lh_table* item = Common::JsonGetObject(element);
      CreatedEntry entry;
      Common::JsonGetWString(entry.entryId, Common::JsonGetMember(item, "entryId"));
      Common::JsonGetWString(entry.path, Common::JsonGetMember(item, "path"));
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// --- check-out

API<wchar_t>::CheckoutImpl::CheckoutImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "checkout", MethodInfo::kForm, MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  // Sent as given: unlike check-in and cancelling, check-out does not strip the edit copy's
  // suffix.
  info.AddParameter("path", params.path);
}

API<wchar_t>::CheckoutImpl::Result API<wchar_t>::CheckoutImpl::ParseResult(const CheckoutImpl&,
                                                                           Client::Request& request) {
  // Called for its check of the envelope; the object it returns holds nothing this method needs.
  ParseResponse(request, true);
  return {};
}

API<wchar_t>::CheckinImpl::CheckinImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "checkin", MethodInfo::kForm, MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  // Lets the caller pass either the file's path or that of its edit copy; both name the same file
  // in the request.
  info.AddParameter("path", WithoutEditCopySuffix(params.path));
}

API<wchar_t>::CheckinImpl::Result API<wchar_t>::CheckinImpl::ParseResult(const CheckinImpl&, Client::Request& request) {
  ParseResponse(request, true);
  return {};
}

API<wchar_t>::CancelCheckoutImpl::CancelCheckoutImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "cancelcheckout", MethodInfo::kForm, MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  // Must follow the same rule as "checkin", so that either path can end a check-out both ways.
  info.AddParameter("path", WithoutEditCopySuffix(params.path));
}

API<wchar_t>::CancelCheckoutImpl::Result API<wchar_t>::CancelCheckoutImpl::ParseResult(const CancelCheckoutImpl&,
                                                                                       Client::Request& request) {
  ParseResponse(request, true);
  return {};
}

// --- versions and metadata

API<wchar_t>::GetFileVersionsImpl::GetFileVersionsImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "getfileversions", MethodInfo::kForm, MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
}

API<wchar_t>::GetFileVersionsImpl::Result API<wchar_t>::GetFileVersionsImpl::ParseResult(const GetFileVersionsImpl&,
                                                                                         Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  Result result;
  // The answer's own number, not compared with the count of versions read below; the two may
  // differ.
  result.total = Common::JsonGetInt(Common::JsonGetMember(object, "total"));
  const Common::JsonArray elements(Common::JsonGetMember(object, "versions"));
  // Sized first so that each record is filled in place; `index` keeps pace with the loop over the
  // same array.
  result.versions.resize(elements.size());
  std::size_t index = 0;
  for (json_object* element : elements) ReadVersionInfo(element, result.versions[index++]);
  // Sorting waits until all records are filled, because it needs their times. Callers can thus
  // rely on the order whatever the answer's was.
  SortVersions(result.versions);
  return result;
}

API<wchar_t>::GetFileMetaDataImpl::GetFileMetaDataImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "getfilemetadata", MethodInfo::kForm, MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
  info.AddParameter("aspect", params.aspect);
}

API<wchar_t>::GetFileMetaDataImpl::Result API<wchar_t>::GetFileMetaDataImpl::ParseResult(const GetFileMetaDataImpl&,
                                                                                         Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  Result result;
  for (json_object* element : Common::JsonArray(Common::JsonGetMember(object, "metadata"))) {
    lh_table* item = Common::JsonGetObject(element);
    // Declared inside the loop so that each element starts with empty strings and no text carries
    // over from the one before.
    std::wstring name;
    std::wstring value;
    Common::JsonGetWString(name, Common::JsonGetMember(item, "name"));
    Common::JsonGetWString(value, Common::JsonGetMember(item, "value"));
    // Assignment through operator[] is what makes a repeated name take the later value; an insert
    // or emplace would keep the first.
    result.values[name] = std::move(value);
  }
  return result;
}

}  // namespace HVXClient
