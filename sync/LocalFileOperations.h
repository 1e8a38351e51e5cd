#pragma once
// The changes the sync engine carries out on the local disk: delete a file or folder, create a folder,
// rename. Each is a quick operation: the work runs inside Begin, a failure comes back from End.
//
// The service compares names without case, a Linux folder does not: where a folder of the path already
// holds a name that differs from the wanted one in case alone, creates and renames use that name, so one
// item of the service never becomes two local siblings.

#include <string>

#include "common/Operation.h"

namespace HVXSync {

// Deletes a file, or a folder. Nothing there is no failure. A folder that is not empty goes with its
// contents only when they are nothing but folders and hidden "thumbs.db" files; otherwise it stays, and
// the delete still succeeds. The read-only attribute does not stop it.
class LocalDelete final : public Common::QuickOperation {
 public:
  LocalDelete(std::wstring path, bool isFolder) : m_path(std::move(path)), m_isFolder(isFolder) {}

  std::wstring GetDescription() const override { return L"path='" + m_path + L"'"; }

  // Whether the folder's tree holds nothing but folders and hidden "thumbs.db" files. A symbolic link or a
  // special file makes it false (a link is never followed). Enumeration errors throw Common::ExFileList.
  static bool IsRemovableFolder(const std::wstring& folder);

 protected:
  void Run() override;

 private:
  const std::wstring m_path;
  const bool m_isFolder;
};

// Creates a folder with its missing parents below the mirror's folder `root`, which it never makes (a
// folder that is gone fails with Common::ExFileUtils (CreateDirectory, 3)). A folder already there is
// success; a file there fails with Common::ExFileUtils (CreateDirectory, 183).
class LocalCreateDirectory final : public Common::QuickOperation {
 public:
  LocalCreateDirectory(std::wstring root, std::wstring path) : m_root(std::move(root)), m_path(std::move(path)) {}

  std::wstring GetDescription() const override { return L"path='" + m_path + L"'"; }

 protected:
  void Run() override;

 private:
  const std::wstring m_root;
  const std::wstring m_path;
};

// Moves a file or folder to a new path, never over an existing item: an existing target (also one whose
// name differs in case alone) fails with Common::ExFileUtils (Move, 183) and both stay as they were.
// Given the kind of the item to move, an item of the other kind at the old path fails with
// Common::ExFileUtils (Move, 2) and moves nothing: a move that follows the other side's is for the item the
// records know, and a file that took a folder's name here meanwhile (or a folder a file's) is another item,
// which would be carried off under the other side's item's new name and taken for it there.
class LocalRename final : public Common::QuickOperation {
 public:
  enum class Kind { kAny, kFile, kFolder };

  LocalRename(std::wstring from, std::wstring to, Kind kind = Kind::kAny)
      : m_from(std::move(from)), m_to(std::move(to)), m_kind(kind) {}

  std::wstring GetDescription() const override { return L"from='" + m_from + L"', to='" + m_to + L"'"; }

 protected:
  void Run() override;

 private:
  const std::wstring m_from;
  const std::wstring m_to;
  const Kind m_kind;
};

// The name under which `folder` holds `name`: the name itself when it exists, else a sibling that differs
// from it in case alone (the lowest in code-point order when there are several); empty when there is none
// or the folder cannot be read.
std::wstring FindNameInFolder(const std::wstring& folder, const std::wstring& name);
// The path with every component that does not exist under its own name, but has a case variant in its
// folder, replaced by that variant. Components below the first missing one stay as given.
std::wstring ResolveCaseVariants(const std::wstring& path);

}  // namespace HVXSync
