#pragma once
// The catalogue of the web API: HVXClient::API<wchar_t> holds one nested definition per web service
// method (a class whose name ends in Impl), the result records they read, and the functions and tables
// the definitions share: the envelope readers and parameter functions (from the transport), the member
// and licence tables, and the JSON readers of the records.
//
// The records themselves live in ipc/records (the pipe messages carry them to programs that do not link
// the web client); here they get the catalogue's names.
//
// Threads: everything here is a plain function of its arguments; readers run on the thread that reads
// the finished request.

#include <json-c/json.h>

#include <string>
#include <utility>
#include <vector>

#include "ipc/records/ApplicationInformation.h"
#include "ipc/records/DeletedEntry.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/FileVersion.h"
#include "ipc/records/Filespace.h"
#include "ipc/records/Member.h"
#include "ipc/records/Organization.h"
#include "ipc/records/SmallResults.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/methods/FastDirParser.h"
#include "webapi/methods/TreeListing.h"
#include "webapi/transport/AnswerEnvelope.h"
#include "webapi/transport/MethodInfo.h"

namespace HVXClient {

template <class Char>
class API;

template <>
class API<wchar_t> : public ApiEnvelope, public ApiParameters {
 public:
  using DirEntry = Records::DirEntry;
  using Filespace = Records::Filespace;
  using MemberInformation = Records::MemberInformation;
  using DeletedEntry = Records::DeletedEntry;
  using CreatedEntry = Records::CreatedEntry;
  using DelOutcome = Records::DelOutcome;
  using VersionInfo = Records::FileVersionList::VersionInfo;
  using VersionInformation = Records::ApplicationInformation::VersionInformation;
  using Organization = Records::OrganizationList::Organization;

  // Member types and licence kinds: (code, text).
  static constexpr std::pair<int, const char*> MemberTypes[] = {{1, "user"}, {2, "server"}, {3, "guest"}};
  static constexpr std::pair<int, const char*> LicenseTypes[] = {
      {1, "not_licensed"}, {2, "visualization_license"}, {3, "collaboration_license"}};
  // The code of the text (exact, case-sensitive); an unknown text throws std::runtime_error
  // "Invalid member type: " / "Invalid license type: " followed by the text.
  static int MemberTypeFromText(const std::wstring& text);
  static int LicenseTypeFromText(const std::wstring& text);

  // Access levels of a member to a resource: (text, value), lowest first.
  static constexpr std::pair<const char*, int> ACLEntryLevels[] = {{"NONE", 0},      {"ANONYMOUS", 1}, {"VIEWER", 2},
                                                                   {"DEPOSITOR", 3}, {"EDITOR", 4},    {"OWNER", 5}};

  // Account and organization methods (AccountMethods.h).
  struct LoginImpl;
  struct LogoffImpl;
  struct GetOrganizationImpl;
  struct GetOrganizationsImpl;
  struct GetMemberImpl;
  struct GetFeaturesImpl;
  struct GetApplicationInformationImpl;
  struct ValidateAccessImpl;
  struct GetResourceACLLevelImpl;
  struct DeleteFileSpaceImpl;

  // File methods (FileMethods.h).
  struct PutFileInformation;
  struct GetFileImpl;
  struct PutFileImpl;
  struct CheckoutImpl;
  struct CheckinImpl;
  struct CancelCheckoutImpl;
  struct GetFileVersionsImpl;
  struct GetFileMetaDataImpl;

  // Filespace and folder methods (FolderMethods.h).
  struct GetFileSpacesImpl;
  struct GetFileSpaceImpl;
  struct DirImpl;
  struct ListTreeImpl;
  struct GetDirLastChangeImpl;
  struct MkDirImpl;
  struct RenImpl;
  struct DelImpl;
  struct CopyImpl;
  struct GetDeletedEntriesImpl;
  struct UndeleteEntryImpl;

  // A name in the feature list of "getfeatures" that the manager looks for.
  static constexpr const wchar_t* FeatureBatchDeletion = L"BatchDeletion";
  // The suffix of a checked-out file's edit copy.
  static constexpr const wchar_t* EditCopySuffix = L"-EditCopy";

  // --- JSON readers of the records. Each takes the record's JSON object. A required member that is
  // missing throws Common::ExJsonPairNotFound with its key; a date-time that does not read throws
  // Common::ExDateTime; a 32-bit number out of range Common::ExBadInteger. Texts of any other JSON type
  // are taken as their JSON text. The first failing member ends the reading.

  // A listing entry; "type" other than "file" or "folder" throws std::runtime_error
  // "Unknown dir entry type: " followed by the text. Children ("entries") are read the same way.
  static void ReadDirEntry(json_object* element, DirEntry& entry);
  // Every element of the array, in order (a value that is no array gives none).
  static void ReadDirEntries(json_object* array, std::vector<DirEntry>& entries);
  // The "entries" of a listing's answer, with the envelope's failures raised as ParseResponse raises them.
  // The entries are read from the answer's text one by one, never as a whole parsed tree, so a listing
  // takes little more memory than its records; an answer in another form is read as a whole.
  static void ReadListingAnswer(Client::Request& request, std::vector<DirEntry>& entries);

  enum class FilespaceForm {
    kList,    // an element of the list ("orgDisplayName", "authority", "ACLAnonymousAccess")
    kSingle,  // the single form ("orgTitle", "access"; no anonymous-access flag)
  };
  static void ReadFilespace(json_object* element, FilespaceForm form, Filespace& filespace);

  static void ReadOrganization(json_object* element, Organization& organization);
  static void ReadOrganizationInfo(json_object* data, Records::OrganizationInfo& organization);
  // The member record and the time-zone offset, from the answer's "data".
  static void ReadMember(json_object* data, Records::MemberResult& member);
  static void ReadVersionInfo(json_object* element, VersionInfo& version);
  // Earliest first; versions of equal time keep their order.
  static void SortVersions(std::vector<VersionInfo>& versions);
  // An element of "files" (isFolder false) or of "folders".
  static void ReadDeletedEntry(json_object* element, bool isFolder, DeletedEntry& entry);
  static void ReadVersionInformation(json_object* element, VersionInformation& version);
  // A date-time member's text: "YYYY-MM-DD", any one character, "hh:mm:ss", an optional fraction. A
  // null value reads as the empty text and fails like any other text that does not fit.
  static Common::DateTime ReadDateTime(json_object* value);

  // --- FastDir listings (FastDirParser.h). One record per child of `node`, in the node's order, each
  // with its own children: kind, id, times and size from the listing, childrenNotListed set, and the
  // name relative to `requestedPath` (the listed folder's path, ending with "/"), so a deeper entry
  // keeps its folders ("sub/file.txt").
  static void FastDirToEntries(const FastDirParser::Node& node, std::vector<DirEntry>& entries,
                               const std::wstring& requestedPath);
  // The same records flattened (TreeListing.h): every entry below `node`, each folder followed by what it
  // holds, with the kind, id, modification time, size and relative name FastDirToEntries gives.
  static void FastDirToTreeEntries(const FastDirParser::Node& node, std::vector<Records::TreeEntry>& entries,
                                   const std::wstring& requestedPath);
  // A listing's records flattened the same way: each entry followed by its children's, names as they are.
  static void FlattenEntries(const std::vector<DirEntry>& entries, std::vector<Records::TreeEntry>& flat);
};

}  // namespace HVXClient
