#pragma once
// The methods that list and change the tree of a filespace: its filespaces, folder listings (JSON or
// FastDir), the last change of a folder, making, renaming, deleting and copying entries, and the deleted
// entries with their undeletion. Each definition fills the call's description (wire name, kind 2 form
// post, the time-out class given below, parameters in wire order) and reads its answer.
//
// All of them run with authentication mode 2 (ticket and automatic re-login).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webapi/methods/Api.h"
#include "webapi/transport/Client.h"

namespace HVXClient {

struct API<wchar_t>::GetFileSpacesImpl {
  struct Params {
    bool showAnonymous = false;  // also the public filespaces
  };
  using Result = Records::FilespaceList;
  GetFileSpacesImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetFileSpacesImpl&, Client::Request& request);
};

struct API<wchar_t>::GetFileSpaceImpl {
  struct Params {
    std::wstring filespaceId;
  };
  using Result = Filespace;
  GetFileSpaceImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const GetFileSpaceImpl&, Client::Request& request);
};

// "dir" (a JSON listing) or "fastdir" (the FastDir text of the whole tree), with the long time limit.
struct API<wchar_t>::DirImpl {
  enum Mode : int { kJsonListing = 1, kFastDirListing = 2 };
  struct Params {
    Params() = default;
    // The short form most callers use: with aspects.
    Params(std::wstring filespaceId_, std::wstring path_, std::optional<bool> recursive_ = std::nullopt,
           int mode_ = kJsonListing)
        : filespaceId(std::move(filespaceId_)), path(std::move(path_)), recursive(recursive_), mode(mode_) {}
    Params(std::wstring filespaceId_, std::wstring path_, std::optional<bool> recursive_, bool wantAspects_, int mode_)
        : filespaceId(std::move(filespaceId_)),
          path(std::move(path_)),
          recursive(recursive_),
          wantAspects(wantAspects_),
          mode(mode_) {}

    std::wstring filespaceId;
    std::wstring path;
    std::optional<bool> recursive;  // sent only when present
    bool wantAspects = true;
    int mode = kJsonListing;  // kFastDirListing asks for "fastdir"; any other value for "dir"
  };
  using Result = Records::DirEntryList;
  // "wanthidden" goes first, from the client's settings.
  DirImpl(Client& client, const Params& params, MethodInfo& info, MethodData&);
  // The children of the folder, not the folder itself. A FastDir request that succeeded (200 or 206) is
  // read by the FastDir parser, names relative to the folder; a body that does not parse, or a listing
  // without the folder, is ExClient reason 0. Any other answer (a JSON listing, or a failed FastDir
  // request, whose envelope tells the service's failure) is read through the envelope: its "entries",
  // nested folders through their own "entries".
  static Result ParseResult(const DirImpl& impl, Client::Request& request);

 private:
  int m_mode;
  std::wstring m_path;  // as asked, for finding the folder in a FastDir listing
};

// "fastdir" of a folder's whole tree (or of its own entries alone), as DirImpl asks for it in its FastDir
// mode without aspects, read into the flat records of TreeListing.h: the answer is read as DirImpl reads it
// (the same failures), and the records hold what DirImpl's would.
struct API<wchar_t>::ListTreeImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    bool recursive = true;  // false: the folder's own entries, its folders without what they hold
  };
  using Result = Records::TreeListing;
  ListTreeImpl(Client& client, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const ListTreeImpl& impl, Client::Request& request);

 private:
  std::wstring m_path;
};

struct API<wchar_t>::GetDirLastChangeImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
  };
  using Result = Records::DirLastChange;
  GetDirLastChangeImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  // The answer's "lastUpdatedDateTime"; Common::ExDateTime when it is no date-time.
  static Result ParseResult(const GetDirLastChangeImpl&, Client::Request& request);
};

// Makes one folder or several in one call, with the long time limit.
struct API<wchar_t>::MkDirImpl {
  struct Params {
    std::wstring filespaceId;
    std::vector<std::wstring> paths;  // at least one; "path" is sent once for each, in order

    std::vector<std::wstring> GetPaths() const { return paths; }
  };
  using Result = Records::CreatedEntryList;
  MkDirImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  // An answer with a top-level "entryId" is one folder (whatever else it holds), else its "entries".
  // "success" must be true.
  static Result ParseResult(const MkDirImpl&, Client::Request& request);
};

// Renames or moves entries, pair by pair, with the long time limit.
struct API<wchar_t>::RenImpl {
  struct PathPair {
    std::wstring path;
    std::wstring newPath;

    friend bool operator==(const PathPair&, const PathPair&) = default;
  };
  struct Params {
    std::wstring filespaceId;
    std::optional<std::wstring> newFilespaceId;  // a move into another filespace
    std::vector<PathPair> pairs;
    bool replace = false;
    bool merge = false;

    std::vector<PathPair> GetPairs() const { return pairs; }
  };
  using Result = Records::NoResult;
  RenImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const RenImpl&, Client::Request& request);
};

struct API<wchar_t>::DelImpl {
  struct Params {
    bool recursive = true;
    std::wstring filespaceId;
    std::vector<std::wstring> paths;  // "path" is sent once for each, in order
    Common::DateTime modifyTime;      // sent as "modifyTime" unless null: the entry must still have it

    // The usual form: one path, recursively.
    static Params OnePath(std::wstring filespaceId, std::wstring path, Common::DateTime modifyTime = {}) {
      return {true, std::move(filespaceId), {std::move(path)}, modifyTime};
    }
  };
  using Result = Records::DelOutcomeList;
  DelImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  // "success" must be true. An answer with a top-level "path" is the outcome of one path; else each
  // element of "entries"; neither gives no outcome. A path that was not deleted is no failure of the call.
  static Result ParseResult(const DelImpl&, Client::Request& request);
};

struct API<wchar_t>::CopyImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    std::optional<std::wstring> newFilespaceId;  // a copy into another filespace
    std::wstring newPath;
    std::optional<Common::DateTime> versionTime;  // the version to copy
    bool replace = false;
    bool merge = false;
  };
  using Result = Records::NoResult;
  CopyImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const CopyImpl&, Client::Request& request);
};

// "getdeletedfolders" or "getdeletedfiles".
struct API<wchar_t>::GetDeletedEntriesImpl {
  enum EntryKind : int { kFiles = 1, kFolders = 2 };
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    int entryKind = kFiles;  // kFolders asks for folders, any other value for files
    bool recursive = false;
  };
  using Result = Records::DeletedEntryList;
  GetDeletedEntriesImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  // The answer decides, not the method asked: its "files" when present, else its "folders".
  static Result ParseResult(const GetDeletedEntriesImpl&, Client::Request& request);
};

// "undeletefolder" or "undeletefile": puts a deleted entry back at its path.
struct API<wchar_t>::UndeleteEntryImpl {
  struct Params {
    std::wstring filespaceId;
    std::wstring path;
    std::wstring deleteCookie;
    bool isFolder = false;
  };
  using Result = Records::DirEntryList;  // the restored entry's listing
  UndeleteEntryImpl(Client&, const Params& params, MethodInfo& info, MethodData&);
  static Result ParseResult(const UndeleteEntryImpl&, Client::Request& request);
};

}  // namespace HVXClient
