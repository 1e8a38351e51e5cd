#pragma once
// A local folder as a drop target: the host's stand-in for the desktop. A drop writes into the folder the
// virtual files of the data object, from their content streams, or else copies the local files of its
// CF_HDROP list. Every name becomes its last component (Com::DroppedFileName); a refused name is reported
// and skipped, so nothing is ever written outside the folder. A virtual file's name (a service's entry)
// holding a control character (a line feed, an escape...), which the sync engine refuses as well
// (common/NameFaults.h), is refused too, with the engine's reason. A file of the same name is replaced only
// when the user confirms it (a Yes/No box through the UI service).
//
// The effect: Ctrl copies, Shift moves, else a copy; with the right button a menu asks ("Copy Here",
// "Move Here", "Cancel"). The target only ever copies data, so a move it carried out is recorded as a
// move in "Performed DropEffect": the source removes its items. A move of which any file was not written
// (a refused name, a file kept, a failure) is recorded as a copy, so the source loses nothing.
//
// Each file written or refused is reported on `out` as a line (NAME after the target's prefix, if any):
//   wrote NAME (N bytes)      folder NAME      kept NAME (not replaced)
//   refused the name "NAME"   refused the name "NAME": REASON   cannot write NAME: REASON
// and the target keeps the count of each (GetOutcome), so its user can tell what a drop really did.
// When `out` is a terminal, a file's progress shows there while it is written, on one line that changes in
// place ("Writing NAME: 45% of 10.2 MB"), taken away before its report line. Once `interrupted` says so (the
// person pressed Ctrl-C), the file being written is given up and no other is begun: nothing is left of
// them ("cannot write NAME: Operation canceled").

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/com/DropTarget.h"
#include "shell/com/Unknown.h"

namespace Host {

class LocalDropTarget final : public Com::ComClass<LocalDropTarget, Com::IDropTarget> {
 public:
  // What the drops on the target did.
  struct Outcome {
    std::size_t files = 0;                  // written
    std::size_t folders = 0;                // made, or there already
    std::size_t failed = 0;                 // refused, kept or not written (files and folders)
    std::vector<std::wstring> folderNames;  // the folders' names in the target, in the order of the drop
  };

  // `terminalColumns`: `out` is a terminal that many columns wide (0: it does not say); none: `out` is no
  // terminal, and no progress is shown. `prefix` goes before each name the target reports ("docs/" for a
  // folder inside the one first named).
  LocalDropTarget(std::wstring folder, std::ostream& out, std::optional<unsigned> terminalColumns = std::nullopt,
                  std::wstring prefix = {}, std::function<bool()> interrupted = {})
      : m_folder(std::move(folder)),
        m_out(out),
        m_terminalColumns(terminalColumns),
        m_prefix(std::move(prefix)),
        m_interrupted(std::move(interrupted)) {}

  const Outcome& GetOutcome() const { return m_outcome; }

  Com::HRESULT DragEnter(Com::IDataObject* object, Com::DWORD keys, Com::POINTL point, Com::DWORD* effect) override;
  Com::HRESULT DragOver(Com::DWORD keys, Com::POINTL point, Com::DWORD* effect) override;
  Com::HRESULT DragLeave() override;
  Com::HRESULT Drop(Com::IDataObject* object, Com::DWORD keys, Com::POINTL point, Com::DWORD* effect) override;

 private:
  // The effect of a left-button drop with `keys` among `allowed`.
  static Com::DWORD EffectOf(Com::DWORD keys, Com::DWORD allowed);
  static bool Accepts(Com::IDataObject* object);
  // Writes the object's files; false when it holds none that this target reads. `allWritten` is cleared
  // when a file was not written.
  bool WriteFiles(Com::IDataObject* object, bool* allWritten);
  // Writes one file through `write`, asking before it replaces one; false when it was not written.
  bool WriteOne(const std::wstring& name,
                const std::function<int(const std::wstring& name, bool replace, std::uint64_t* size)>& write);

  // Whether a virtual file may be written under `name` (its last component); reports a refusal.
  bool AcceptsVirtualName(const std::wstring& name);
  // `name` as the reports show it.
  std::string Shown(const std::wstring& name) const;
  bool Interrupted() const { return m_interrupted && m_interrupted(); }

  const std::wstring m_folder;
  std::ostream& m_out;
  const std::optional<unsigned> m_terminalColumns;
  const std::wstring m_prefix;
  const std::function<bool()> m_interrupted;  // empty: never
  bool m_accepted = false;
  Outcome m_outcome;
};

}  // namespace Host
