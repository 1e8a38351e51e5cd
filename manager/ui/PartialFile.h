#pragma once
// A download's file under a name of its own beside its final path: the final name is given to it only
// once it is complete, so a cancelled or failed download never leaves a partial file under that name, and
// a file it is to replace stays as it was until then.
//
// The partial name is hidden (it begins with ".") and short, whatever the final name: a final name close to
// the file system's limit still gets a partial file.

#include <memory>
#include <string>

#include "common/File.h"

namespace HVXUi {

class PartialFile {
 public:
  // Creates a new, empty file in the folder of `target` (whose parent must exist), opened for writing,
  // shared for reading and for overlapped writes. Throws ExFile when it cannot.
  explicit PartialFile(std::wstring target);
  // Deletes the partial file unless it was committed.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::wstring& GetTarget() const { return m_target; }
  // The partial file's own path.
  const std::wstring& GetPath() const { return m_path; }
  // The open file; only until Commit or Discard.
  Common::File& GetFile() { return *m_file; }

  // Closes the file, keeping it for a writer that opens it by its path.
  void CloseFile() { m_file.reset(); }
  // Closes the file and gives it the final name. `replace`: a file there is replaced; else an existing one
  // makes it throw ExFileUtils (183) and the partial file is deleted. Any failure deletes it.
  void Commit(bool replace);
  // Closes and deletes the partial file; nothing when it is gone already.
  void Discard();

 private:
  const std::wstring m_target;
  std::wstring m_path;
  std::unique_ptr<Common::File> m_file;
  bool m_done = false;
};

}  // namespace HVXUi
