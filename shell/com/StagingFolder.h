#pragma once
// Staging folders: where the shell libraries put copies of files that are dropped or created in the
// service's tree before the manager uploads them.
//
// Each staging folder is new (mkdtemp), inside "Orvane/HVX" of the user's temporary folder
// (platform/KnownFolders.h: "hvx-<uid>" in $TMPDIR or /tmp). Every folder of that chain is private: mode
// 0700 and a real folder of this user, so nobody else can read a staged file or plant a folder (or a link
// to one) in its way; one that is not is refused, never used.

#include <memory>
#include <string>

#include "platform/Types.h"

namespace Com {

// Creates a new staging folder and returns 0 with its path, or a Win32 error: 5 when the temporary folder
// or a folder of the chain is a link or another user's, else the error of creating a folder. Two calls
// never return the same folder. The folder is left to its user. Any thread.
DWORD CreateStagingFolder(std::wstring& path);

// A staging folder that is removed, with everything in it, when the object goes, unless it was handed on
// with Keep (to the manager's upload job, which removes it when the job ends). So a drop that fails half
// way leaves nothing behind, whichever way it fails.
class StagingFolder {
 public:
  // Creates one as CreateStagingFolder does; returns its error.
  static DWORD Create(std::unique_ptr<StagingFolder>& folder);

  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::wstring& GetPath() const { return m_path; }
  // Hands the folder on: it stays when this object goes. Returns its path.
  std::wstring Keep();

 private:
  explicit StagingFolder(std::wstring path) : m_path(std::move(path)) {}

  const std::wstring m_path;
  bool m_kept = false;
};

}  // namespace Com
