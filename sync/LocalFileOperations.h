#pragma once
// The changes the sync engine carries out on the local disk: delete a file or folder, create a folder,
// rename. Each is a quick operation: the work runs inside Begin, a failure comes back from End.
//
// The service compares names without case, a Linux folder does not: where a folder of the path already
// holds a name that differs from the wanted one in case alone, creates and renames use that name, so one
// item of the service never becomes two local siblings.

#include <cstdint>
#include <optional>
#include <string>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "sync/FileInfo.h"
#include "sync/LocalItemLook.h"

namespace HVXSync {

// Deletes a file, or a folder. Nothing there is no failure. A folder that is not empty goes with its
// contents only when they are nothing but folders and hidden "thumbs.db" files; otherwise it stays, and
// the delete still succeeds. The read-only attribute does not stop it.
//
// A file goes only while it is still the one the deletion was decided on (`seen`, LocalItemLook: the same
// inode, size and times to the nanosecond), and a folder only while it holds nothing else, as found at the
// moment of the deletion: the item first
// moves to `aside`, a free path in a folder of the mirror that is neither watched nor listed, where
// whatever reaches it by its name finds it no more, and is looked at there. (An item on another file system
// than that folder, a mount below the mirror's folder, moves to a hidden name of its own beside itself, one
// the mirror's lists leave out.) An item that was changed (an edit saved after the deletion was decided, a
// file added to the folder) goes back under its name; when something else took that name meanwhile, both
// stay, ours under a conflict name. A file kept so is no failure: Kept() tells. A deletion that fails half
// way puts the item back too.
class LocalDelete final : public Common::QuickOperation {
 public:
  // A folder, or (isFolder false) a file whose last synchronized state is not known: it goes whatever it
  // holds.
  LocalDelete(std::wstring path, bool isFolder, std::wstring aside)
      : m_path(std::move(path)), m_isFolder(isFolder), m_aside(std::move(aside)) {}
  // A file that goes only while it is the one seen when the deletion was decided; none seen (nothing stood
  // there then): whatever stands there by now is kept.
  LocalDelete(std::wstring path, std::optional<LocalItemLook> seen, std::wstring aside)
      : m_path(std::move(path)),
        m_isFolder(false),
        m_aside(std::move(aside)),
        m_checked(true),
        m_seen(std::move(seen)) {}

  std::wstring GetDescription() const override { return L"path='" + m_path + L"'"; }

  // After a successful run: the file was not the one last synchronized, and stays.
  bool Kept() const { return m_kept; }

  // Whether the folder's tree holds nothing but folders and hidden "thumbs.db" files. A symbolic link or a
  // special file makes it false (a link is never followed). Enumeration errors throw Common::ExFileList.
  static bool IsRemovableFolder(const std::wstring& folder);

 protected:
  void Run() override;

 private:
  void DeleteFile();
  void DeleteFolder();
  // Moves the item aside (see above); where it went, or nothing when it is gone already.
  std::optional<std::wstring> MoveAside() const;
  // Whether the folder moved aside to `aside` is still the one to delete.
  bool IsStillTheFolder(const std::wstring& aside) const;

  const std::wstring m_path;
  const bool m_isFolder;
  const std::wstring m_aside;
  // A file checked against the look it was decided on.
  const bool m_checked = false;
  const std::optional<LocalItemLook> m_seen;
  bool m_kept = false;
};

// Creates a folder with its missing parents below the mirror's folder `root`, which it never makes (a
// folder that is gone fails with Common::ExFileUtils (CreateDirectory, 3)). A folder already there is
// success; anything else there (a file, a link) fails with Common::ExFileUtils (CreateDirectory, 183). The
// new folder is made at `temporary` (a free name on the same file system, whose folder exists), read there,
// and then moved to its path, never over an item that took the path meanwhile.
class LocalCreateDirectory final : public Common::QuickOperation {
 public:
  LocalCreateDirectory(std::wstring root, std::wstring path, std::wstring temporary)
      : m_root(std::move(root)), m_path(std::move(path)), m_temporary(std::move(temporary)) {}

  std::wstring GetDescription() const override { return L"path='" + m_path + L"'"; }
  // Once it succeeded: the folder it made, as read before it stood at its path (its path the temporary one),
  // or the folder found there.
  const std::optional<LocalFileInfo>& Made() const { return m_made; }

 protected:
  void Run() override;

 private:
  // Whether an item stands at `target`: a folder is taken as made; anything else fails.
  bool TakeStanding(const std::wstring& target);

  const std::wstring m_root;
  const std::wstring m_path;
  const std::wstring m_temporary;
  std::optional<LocalFileInfo> m_made;
};

// Moves a file or folder to a new path, never over an existing item: an existing target (also one whose
// name differs in case alone) fails with Common::ExFileUtils (Move, 183) and both stay as they were. Only an
// item of the kind asked for moves: an item of the other kind at `from` is another one (a folder made where
// the file was), and the move fails as for a missing item (Move, 2), leaving it where it is.
class LocalRename final : public Common::QuickOperation {
 public:
  enum class Kind { kFile, kFolder };

  LocalRename(std::wstring from, std::wstring to, Kind kind)
      : m_from(std::move(from)), m_to(std::move(to)), m_kind(kind) {}

  std::wstring GetDescription() const override { return L"from='" + m_from + L"', to='" + m_to + L"'"; }
  // Once it succeeded: the item it moved, as read at `from` right before the move.
  const std::optional<LocalFileInfo>& Moved() const { return m_moved; }

 protected:
  void Run() override;

 private:
  void TakeChangeTimeAt(const std::wstring& target, const std::optional<LocalItemLook>& before);

  const std::wstring m_from;
  const std::wstring m_to;
  const Kind m_kind;
  std::optional<LocalFileInfo> m_moved;
};

// The name under which `folder` holds `name`: the name itself when it exists, else a sibling that differs
// from it in case alone (the lowest in code-point order when there are several); empty when there is none
// or the folder cannot be read.
std::wstring FindNameInFolder(const std::wstring& folder, const std::wstring& name);
// The path with every component that does not exist under its own name, but has a case variant in its
// folder, replaced by that variant. Components below the first missing one stay as given.
std::wstring ResolveCaseVariants(const std::wstring& path);

}  // namespace HVXSync
