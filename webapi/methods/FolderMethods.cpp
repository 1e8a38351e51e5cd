/*
 * Builds the form calls that list and change a filespace's tree, and turns their answers into
 * records. For each call a constructor fills a MethodInfo with name, time limit and parameters,
 * and a static ParseResult later reads the finished request. Most answers are JSON and go through
 * ParseResponse; a successful "fastdir" answer is text and goes through FastDirParser instead. The
 * two listing calls therefore keep the asked path, which the FastDir text is searched for when the
 * answer is read. Where an answer may describe one entry or several, the members present in it
 * decide how it is read.
 */
#include "webapi/methods/FolderMethods.h"

#include "common/Json.h"
#include "common/Text.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/JsonFlag.h"

namespace HVXClient {
namespace {

// Sets everything the calls have in common; only the name and the time-out class differ between
// them. Each constructor runs it, directly or through DescribeListing, before it adds parameters.
void Describe(MethodInfo& info, const char* name, int timeoutClass) {
  info.SetName(name);
  info.SetKind(MethodInfo::kForm);
  info.SetTimeoutClass(timeoutClass);
}

// Repeats the parameter name instead of joining the values: the paths "/a" and "/b" become path=/a
// and path=/b, in that order. An empty vector adds no parameter, and nothing here rejects it.
void AddPaths(MethodInfo& info, const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) info.AddParameter("path", path);
}

// The member is there, whatever its value (JsonFindMember cannot tell a null value from a missing key).
bool HasMember(lh_table* object, const char* key) { return Common::JsonFindEntry(object, key) != nullptr; }

std::wstring TextMember(lh_table* object, const char* key) {
  std::wstring text;
  Common::JsonGetWString(text, Common::JsonGetMember(object, key));
  return text;
}

// "entryId" and "path" of a made folder.
API<wchar_t>::CreatedEntry ReadCreatedEntry(lh_table* object) {
  API<wchar_t>::CreatedEntry entry;
  entry.entryId = TextMember(object, "entryId");
  entry.path = TextMember(object, "path");
  return entry;
}

// "path" and "success" of one deletion.
API<wchar_t>::DelOutcome ReadDelOutcome(lh_table* object) {
  API<wchar_t>::DelOutcome outcome;
  outcome.path = TextMember(object, "path");
  outcome.success = JsonGetFlag(Common::JsonGetMember(object, "success"));
  return outcome;
}

// The asked folder in a FastDir listing, handed to `convert` with the folder's path ending in "/"; each
// entry passed over to `passOver`.
template <class Convert, class PassOver>
void ReadFastDir(const std::vector<unsigned char>& body, std::wstring path, Convert convert, PassOver passOver) {
  // The parser owns the nodes and the passed-over entries, so both callbacks must copy what they
  // keep before this function returns.
  FastDirParser parser;
  const char* text = reinterpret_cast<const char*>(body.data());
  try {
    // The body is handed over as a begin and end pointer, so it needs no terminating zero.
    parser.Parse(text, text + body.size());
  } catch (const ExFastDirParser&) {
    // A text that does not parse and a text without the asked folder end in the same reason, so
    // callers have one case to handle. Exceptions of other types pass through unchanged.
    throw ExClient(ExClient::kUnusableAnswer);
  }
  // The search uses the path exactly as it was asked for, so it has to come before the slash is
  // added below.
  const FastDirParser::Node* folder = parser.Find(path);
  if (!folder) throw ExClient(ExClient::kUnusableAnswer);
  // The converters get a prefix that entry names can follow directly: "/docs" becomes "/docs/",
  // "/" stays as it is, and an empty path becomes "/". The parameter is a copy, so the path kept
  // by the caller's object does not change.
  if (path.empty() || path.back() != L'/') path += L'/';
  convert(*folder, path);
  for (const FastDirParser::PassedOverEntry& entry : parser.GetPassedOverEntries()) passOver(entry);
}

}  // namespace

API<wchar_t>::GetFileSpacesImpl::GetFileSpacesImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "getfilespaces", MethodInfo::kNormalTimeout);
  info.AddParameter("ShowAnonymous", params.showAnonymous);
}

API<wchar_t>::GetFileSpacesImpl::Result API<wchar_t>::GetFileSpacesImpl::ParseResult(const GetFileSpacesImpl&,
                                                                                     Client::Request& request) {
  const Common::JsonArray elements(Common::JsonGetMember(ParseResponse(request, true), "filespaces"));
  Result result;
  // The records are created first and then filled in place, one for each element, so the index
  // stays within the vector and the order of the answer is kept.
  result.filespaces.resize(elements.size());
  std::size_t index = 0;
  for (json_object* element : elements) ReadFilespace(element, FilespaceForm::kList, result.filespaces[index++]);
  return result;
}

API<wchar_t>::GetFileSpaceImpl::GetFileSpaceImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "getfilespace", MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
}

API<wchar_t>::GetFileSpaceImpl::Result API<wchar_t>::GetFileSpaceImpl::ParseResult(const GetFileSpaceImpl&,
                                                                                   Client::Request& request) {
  // The returned table is not used. Here the root object itself is the filespace, and
  // ReadFilespace takes it as a json_object, so it is fetched from the request once ParseResponse
  // has run.
  ParseResponse(request, true);
  Result filespace;
  ReadFilespace(request.GetJson().Get(), FilespaceForm::kSingle, filespace);
  return filespace;
}

namespace {

// A listing call, "dir" or "fastdir".
void DescribeListing(Client& client, const API<wchar_t>::DirImpl::Params& params, MethodInfo& info) {
  Describe(info, params.mode == API<wchar_t>::DirImpl::kFastDirListing ? "fastdir" : "dir", MethodInfo::kLongTimeout);
  info.AddParameter("wanthidden", client.GetSettings().GetWantHidden());
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
  // Absent and false are different requests: without a value the parameter is left out, while
  // false is sent.
  API<wchar_t>::AddOptionalParameter(info, "recursive", params.recursive);
  info.AddParameter("wantaspects", params.wantAspects);
}

}  // namespace

API<wchar_t>::DirImpl::DirImpl(Client& client, const Params& params, MethodInfo& info, MethodData&)
    : m_mode(params.mode), m_path(params.path) {
  DescribeListing(client, params, info);
}

API<wchar_t>::DirImpl::Result API<wchar_t>::DirImpl::ParseResult(const DirImpl& impl, Client::Request& request) {
  Result result;
  // Both conditions are needed. The mode must be the one that chose the method name, so a mode of
  // 7, sent as "dir", is read as JSON below; and a failed "fastdir" call has an envelope as its
  // body, which the FastDir parser must not see.
  if (impl.m_mode == kFastDirListing && request.IsSuccess()) {
    ReadFastDir(
        request.GetBody(), impl.m_path,
        [&result](const FastDirParser::Node& folder, const std::wstring& path) {
          FastDirToEntries(folder, result.entries, path);
        },
        [&result](const FastDirParser::PassedOverEntry& entry) {
          // FastDir paths are UTF-8 and the records hold wide strings. This result keeps just the
          // path of an entry passed over, while ListTreeImpl also keeps its identifier and whether
          // it is a folder.
          result.passedOver.push_back(Common::FromUtf8(entry.path));
        });
  } else {
    ReadListingAnswer(request, result.entries);
  }
  return result;
}

// Borrows DirImpl's parameters so that both calls describe a "fastdir" request in one place. The
// plain bool turns into an optional that holds a value, so "recursive" is always sent here, even
// when false.
API<wchar_t>::ListTreeImpl::ListTreeImpl(Client& client, const Params& params, MethodInfo& info, MethodData&)
    : m_path(params.path) {
  DescribeListing(client,
                  DirImpl::Params(params.filespaceId, params.path, params.recursive, false, DirImpl::kFastDirListing),
                  info);
}

API<wchar_t>::ListTreeImpl::Result API<wchar_t>::ListTreeImpl::ParseResult(const ListTreeImpl& impl,
                                                                           Client::Request& request) {
  Result result;
  if (request.IsSuccess()) {
    ReadFastDir(
        request.GetBody(), impl.m_path,
        [&result](const FastDirParser::Node& folder, const std::wstring& path) {
          FastDirToTreeEntries(folder, result.entries, path);
        },
        [&result](const FastDirParser::PassedOverEntry& entry) {
          result.passedOver.push_back({Common::FromUtf8(entry.path), Common::FromUtf8(entry.identifier), entry.folder});
        });
  } else {
    // A failure's envelope, read as DirImpl reads it.
    std::vector<DirEntry> entries;
    // ReadListingAnswer fills nested DirEntry records, so they are read into a temporary vector
    // and then flattened into the record type of this result.
    ReadListingAnswer(request, entries);
    FlattenEntries(entries, result.entries);
  }
  return result;
}

API<wchar_t>::GetDirLastChangeImpl::GetDirLastChangeImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "lastdirchange", MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
}

API<wchar_t>::GetDirLastChangeImpl::Result API<wchar_t>::GetDirLastChangeImpl::ParseResult(const GetDirLastChangeImpl&,
                                                                                           Client::Request& request) {
  return {ReadDateTime(Common::JsonGetMember(ParseResponse(request, true), "lastUpdatedDateTime"))};
}

API<wchar_t>::MkDirImpl::MkDirImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "mkdir", MethodInfo::kLongTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  AddPaths(info, params.paths);
}

API<wchar_t>::MkDirImpl::Result API<wchar_t>::MkDirImpl::ParseResult(const MkDirImpl&, Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  CheckSuccess(request, object);
  Result result;
  // The test is for the key, not its value, so an "entryId" of null still selects the single form.
  // An answer with "entryId" and "path" gives one record; one with "entries" of two elements gives
  // two, in the answer's order.
  if (HasMember(object, "entryId")) {
    result.entries.push_back(ReadCreatedEntry(object));
    return result;
  }
  for (json_object* element : Common::JsonArray(Common::JsonGetMember(object, "entries"))) {
    result.entries.push_back(ReadCreatedEntry(Common::JsonGetObject(element)));
  }
  return result;
}

API<wchar_t>::RenImpl::RenImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "ren", MethodInfo::kLongTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  AddOptionalParameter(info, "newfilespaceid", params.newFilespaceId);
  info.AddParameter("replace", params.replace);
  info.AddParameter("merge", params.merge);
  // The order alone ties a new path to its old one: the pairs (/a, /b) and (/c, /d) go out as
  // path=/a, newpath=/b, path=/c, newpath=/d. Adding all old paths first would lose the pairing.
  for (const PathPair& pair : params.pairs) {
    info.AddParameter("path", pair.path);
    info.AddParameter("newpath", pair.newPath);
  }
}

API<wchar_t>::RenImpl::Result API<wchar_t>::RenImpl::ParseResult(const RenImpl&, Client::Request& request) {
  // The table is dropped because the result type carries no data; CopyImpl does the same.
  ParseResponse(request, true);
  return {};
}

API<wchar_t>::DelImpl::DelImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "del", MethodInfo::kNormalTimeout);
  info.AddParameter("recursive", params.recursive);
  info.AddParameter("filespaceid", params.filespaceId);
  AddPaths(info, params.paths);
  if (!params.modifyTime.IsNull()) info.AddParameter("modifyTime", params.modifyTime);
}

API<wchar_t>::DelImpl::Result API<wchar_t>::DelImpl::ParseResult(const DelImpl&, Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  CheckSuccess(request, object);
  Result result;
  // The elements of "entries" have a "path" too, but they are nested, so a key at the top level
  // marks the single form.
  if (HasMember(object, "path")) {
    result.outcomes.push_back(ReadDelOutcome(object));
    return result;
  }
  // JsonFindMember gives null for a missing "entries", and the loop then runs zero times.
  for (json_object* element : Common::JsonArray(Common::JsonFindMember(object, "entries"))) {
    // A false "success" inside an element is stored, not thrown, so callers must look at each
    // outcome to learn which paths are gone.
    result.outcomes.push_back(ReadDelOutcome(Common::JsonGetObject(element)));
  }
  return result;
}

API<wchar_t>::CopyImpl::CopyImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, "copy", MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
  // The target filespace is left out when it has no value, as is the version time below. Unlike
  // RenImpl, this call takes a single source and target.
  AddOptionalParameter(info, "newfilespaceid", params.newFilespaceId);
  info.AddParameter("newpath", params.newPath);
  info.AddParameter("replace", params.replace);
  info.AddParameter("merge", params.merge);
  AddOptionalParameter(info, "versiontime", params.versionTime);
}

API<wchar_t>::CopyImpl::Result API<wchar_t>::CopyImpl::ParseResult(const CopyImpl&, Client::Request& request) {
  ParseResponse(request, true);
  return {};
}

API<wchar_t>::GetDeletedEntriesImpl::GetDeletedEntriesImpl(Client&, const Params& params, MethodInfo& info,
                                                           MethodData&) {
  Describe(info, params.entryKind == kFolders ? "getdeletedfolders" : "getdeletedfiles", MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
  info.AddParameter("recursive", params.recursive);
}

API<wchar_t>::GetDeletedEntriesImpl::Result API<wchar_t>::GetDeletedEntriesImpl::ParseResult(
    const GetDeletedEntriesImpl&, Client::Request& request) {
  lh_table* object = ParseResponse(request, true);
  json_object* files = Common::JsonFindMember(object, "files");
  // One flag holds for the whole answer and is passed on for each element. {"files": []} gives an
  // empty list of files and never looks at "folders"; a "files" that is null counts as missing, so
  // "folders" is read.
  const bool isFolder = files == nullptr;
  const Common::JsonArray elements(isFolder ? Common::JsonGetMember(object, "folders") : files);
  Result result;
  result.entries.resize(elements.size());
  std::size_t index = 0;
  for (json_object* element : elements) ReadDeletedEntry(element, isFolder, result.entries[index++]);
  return result;
}

API<wchar_t>::UndeleteEntryImpl::UndeleteEntryImpl(Client&, const Params& params, MethodInfo& info, MethodData&) {
  Describe(info, params.isFolder ? "undeletefolder" : "undeletefile", MethodInfo::kNormalTimeout);
  info.AddParameter("filespaceid", params.filespaceId);
  info.AddParameter("path", params.path);
  info.AddParameter("deletecookie", params.deleteCookie);
}

API<wchar_t>::UndeleteEntryImpl::Result API<wchar_t>::UndeleteEntryImpl::ParseResult(const UndeleteEntryImpl&,
                                                                                     Client::Request& request) {
  Result result;
  // The restored entry arrives under "entries" in the form of a folder listing, so the listing's
  // reader and record type serve here too.
  ReadDirEntries(Common::JsonGetMember(ParseResponse(request, true), "entries"), result.entries);
  return result;
}

}  // namespace HVXClient
