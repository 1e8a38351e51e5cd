/*
 * Receives drag and drop for one local folder and writes the dropped items into it. DragEnter
 * decides whether the object carries files and keeps the answer in m_accepted, which DragOver
 * relies on until DragLeave or Drop clears it. Drop chooses copy or move, lets WriteFiles create
 * folders and pass each file to WriteOne, and then tells the source which effect was really
 * performed. Messages go to m_out and the tallies gather in m_outcome.
 */
#include "shell/host/LocalDropTarget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/NameFaults.h"
#include "common/ProgressLine.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "shell/com/ComRef.h"
#include "shell/com/DropFiles.h"
#include "shell/com/DroppedFiles.h"
#include "shell/com/UiService.h"
#include "shell/host/CommandWords.h"

namespace Host {

namespace {

// The menu ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when nothing is
// chosen.
constexpr Com::UINT kCopyHere = 1;
constexpr Com::UINT kMoveHere = 2;
constexpr Com::UINT kCancel = 3;

// The time between two steps of a file's progress on the terminal.
constexpr std::chrono::milliseconds kProgressStep{200};

// The progress of one file being written, on a terminal: shown at once, changed at most every
// kProgressStep, taken away when the file is done.
class FileProgress {
 public:
  // The line keeps a reference to `out`, so the stream must outlive this object. A negative `size`
  // means that the total is unknown.
  FileProgress(std::ostream& out, unsigned columns, std::wstring name, std::int64_t size)
      : m_line([&out](const std::string& bytes) { out << bytes << std::flush; }, columns),
        m_name(std::move(name)),
        m_size(size) {
    Show(0);
  }
  ~FileProgress() { m_line.Clear(); }
  FileProgress(const FileProgress&) = delete;
  FileProgress& operator=(const FileProgress&) = delete;

  void Update(std::uint64_t written) {
    // m_shown is set by Show, which the constructor has already called, so the first update also
    // waits a full step.
    if (std::chrono::steady_clock::now() - m_shown >= kProgressStep) {
      Show(written);
    }
  }

 private:
  void Show(std::uint64_t written) {
    m_line.Show(L"Writing " + m_name, Common::ProgressAmount(static_cast<std::int64_t>(written), m_size));
    m_shown = std::chrono::steady_clock::now();
  }

  Common::ProgressLine m_line;
  const std::wstring m_name;
  const std::int64_t m_size;  // negative: not known
  std::chrono::steady_clock::time_point m_shown;
};

// The right-button menu: the effect chosen, or none.
Com::DWORD ChooseRightButtonEffect(Com::DWORD allowed) {
  Com::MenuModel menu;
  Com::AppendMenuW(&menu, Com::MF_STRING, kCopyHere, L"&Copy Here");
  Com::AppendMenuW(&menu, Com::MF_STRING, kMoveHere, L"&Move Here");
  Com::AppendMenuW(&menu, Com::MF_SEPARATOR, 0, nullptr);
  Com::AppendMenuW(&menu, Com::MF_STRING, kCancel, L"Cancel");
  menu.SetDefaultCommand(kCopyHere);
  switch (Com::TrackPopupMenu(&menu, Com::TPM_RETURNCMD | Com::TPM_RIGHTBUTTON, 0, 0, nullptr)) {
    // The mask turns a choice the source does not allow into 0, which is DROPEFFECT_NONE: "Move
    // Here" on a copy-only source does nothing.
    case kCopyHere: return allowed & Com::DROPEFFECT_COPY;
    case kMoveHere: return allowed & Com::DROPEFFECT_MOVE;
    default: return Com::DROPEFFECT_NONE;
  }
}

}  // namespace

// Shift without Ctrl asks for a move, anything else for a copy. When the source forbids the wish,
// the other effect is used: Shift on a copy-only source gives a copy, and no key on a move-only
// source gives a move. If neither is allowed the result is 0, no effect.
Com::DWORD LocalDropTarget::EffectOf(Com::DWORD keys, Com::DWORD allowed) {
  Com::DWORD wanted = Com::DROPEFFECT_COPY;
  if ((keys & Com::MK_CONTROL) == 0 && (keys & Com::MK_SHIFT) != 0) {
    wanted = Com::DROPEFFECT_MOVE;
  }
  if ((allowed & wanted) != 0) {
    return wanted;
  }
  return (allowed & Com::DROPEFFECT_COPY) != 0 ? Com::DROPEFFECT_COPY : allowed & Com::DROPEFFECT_MOVE;
}

bool LocalDropTarget::Accepts(Com::IDataObject* object) {
  std::vector<Com::FileDescriptor> files;
  std::vector<std::wstring> paths;
  // The lists are fetched only to see whether there are any; Drop reads them again through
  // WriteFiles.
  return Com::GetVirtualFiles(object, &files) || Com::GetDropFiles(object, &paths);
}

// `*effect` carries the effects the source allows on entry and the one chosen on return. An object
// without files is no error: the call returns S_OK with no effect.
Com::HRESULT LocalDropTarget::DragEnter(Com::IDataObject* object, Com::DWORD keys, Com::POINTL, Com::DWORD* effect) {
  if (effect == nullptr) {
    return Com::E_INVALIDARG;
  }
  m_accepted = object != nullptr && Accepts(object);
  *effect = m_accepted ? EffectOf(keys, *effect) : Com::DROPEFFECT_NONE;
  return Com::S_OK;
}

// No object is passed here, so the answer from DragEnter stands in for a new look at the data,
// while the keys are judged afresh on each call.
Com::HRESULT LocalDropTarget::DragOver(Com::DWORD keys, Com::POINTL, Com::DWORD* effect) {
  if (effect == nullptr) {
    return Com::E_INVALIDARG;
  }
  *effect = m_accepted ? EffectOf(keys, *effect) : Com::DROPEFFECT_NONE;
  return Com::S_OK;
}

Com::HRESULT LocalDropTarget::DragLeave() {
  m_accepted = false;
  return Com::S_OK;
}

Com::HRESULT LocalDropTarget::Drop(Com::IDataObject* object, Com::DWORD keys, Com::POINTL, Com::DWORD* effect) {
  if (object == nullptr || effect == nullptr) {
    return Com::E_INVALIDARG;
  }
  // Saved before `*effect` is overwritten, because both ways of choosing below need the allowed
  // set. From here on the early return reports no effect.
  const Com::DWORD allowed = *effect;
  *effect = Com::DROPEFFECT_NONE;
  m_accepted = false;
  const Com::DWORD chosen = (keys & Com::MK_RBUTTON) != 0 ? ChooseRightButtonEffect(allowed) : EffectOf(keys, allowed);
  bool allWritten = true;
  // WriteFiles returning false means that the object held no files, so nothing was performed.
  // Files that failed do not lead here; they only clear `allWritten`.
  if (chosen == Com::DROPEFFECT_NONE || !WriteFiles(object, &allWritten)) {
    return Com::S_OK;
  }
  // A move of which a file was not written is reported as a copy: the source keeps its items.
  *effect = chosen == Com::DROPEFFECT_MOVE && !allWritten ? Com::DROPEFFECT_COPY : chosen;
  Com::SetDropEffect(object, Com::CFSTR_PERFORMEDDROPEFFECT, *effect);
  return Com::S_OK;
}

// Returns whether the object carried files, not whether they were written. `*allWritten` is only
// ever cleared, so the caller must set it to true first. Virtual files take precedence; paths are
// looked at only when there are none.
bool LocalDropTarget::WriteFiles(Com::IDataObject* object, bool* allWritten) {
  std::vector<Com::FileDescriptor> files;
  if (Com::GetVirtualFiles(object, &files)) {
    // The index matters as well as the descriptor: OpenVirtualFile finds the contents by the
    // position in this list.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Com::FileDescriptor& file = files[i];
      if ((file.flags & Com::FD_ATTRIBUTES) != 0 && (file.attributes & Com::FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::optional<std::wstring> name = Com::DroppedFileName(file.name);
        if (!name || !AcceptsVirtualName(*name)) {
          // AcceptsVirtualName prints its own refusal, so only a name that DroppedFileName rejects
          // needs a message here.
          if (!name) {
            m_out << "refused the name \"" << Shown(file.name) << "\"\n";
          }
          *allWritten = false;
          ++m_outcome.failed;
        } else if (const DWORD error = Platform::CurrentFileSystem().CreateDirectory(m_folder + L"/" + *name);
                   error == Platform::kErrorSuccess || error == Platform::kErrorAlreadyExists) {
          // Also reached for kErrorAlreadyExists, so dropping a folder again goes on and counts it
          // again.
          m_out << "folder " << Shown(*name) << "\n";
          ++m_outcome.folders;
          m_outcome.folderNames.push_back(*name);
        } else {
          m_out << "cannot write " << Shown(*name) << ": " << std::strerror(Platform::LastErrno()) << "\n";
          *allWritten = false;
          ++m_outcome.failed;
        }
        continue;
      }
      const std::optional<std::wstring> local = Com::DroppedFileName(file.name);
      // A name DroppedFileName rejects is passed on to WriteOne, which reports and counts it;
      // handling it here too would count it twice.
      if (local && !AcceptsVirtualName(*local)) {
        *allWritten = false;
        ++m_outcome.failed;
        continue;
      }
      *allWritten &= WriteOne(file.name, [&](const std::wstring& name, bool replace, std::uint64_t* size) {
        // Opened inside the callback, so a second attempt after the replace question asks the
        // object for the stream again instead of using one already read from.
        Com::ComRef<Com::IStream> stream;
        const Com::HRESULT hr = Com::OpenVirtualFile(object, static_cast<std::int32_t>(i), stream.Put());
        if (Com::Failed(hr)) {
          return EIO;
        }
        // Lives only as long as this callback, so the progress line is cleared before WriteOne
        // prints the outcome.
        std::optional<FileProgress> progress;
        if (m_terminalColumns) {
          const bool sized = (file.flags & Com::FD_FILESIZE) != 0;
          progress.emplace(m_out, *m_terminalColumns, name, sized ? static_cast<std::int64_t>(file.size) : -1);
        }
        return Com::WriteStreamToFolder(m_folder, name, stream.Get(), replace, size,
                                        [this, &progress](std::uint64_t written) {
                                          if (progress) progress->Update(written);
                                          return !Interrupted();
                                        });
      });
    }
    return true;
  }
  std::vector<std::wstring> paths;
  if (Com::GetDropFiles(object, &paths)) {
    // The `&=` evaluates its right side even when the flag is already false, so one failed file
    // does not keep the rest from being tried.
    for (const std::wstring& path : paths) {
      *allWritten &= WriteOne(path, [&](const std::wstring& name, bool replace, std::uint64_t* size) {
        return Com::CopyFileToFolder(path, m_folder, name, replace, size);
      });
    }
    return true;
  }
  return false;
}

// `write` returns 0 or an errno value and is called first with `replace` false, so an existing
// file is never overwritten without a question. EEXIST leads to the question and, on yes, to a
// second call with `replace` true. Each path through here counts exactly one file or one failure.
bool LocalDropTarget::WriteOne(
    const std::wstring& dropped,
    const std::function<int(const std::wstring& name, bool replace, std::uint64_t* size)>& write) {
  const std::optional<std::wstring> name = Com::DroppedFileName(dropped);
  if (!name) {
    m_out << "refused the name \"" << Shown(dropped) << "\"\n";
    ++m_outcome.failed;
    return false;
  }
  std::uint64_t size = 0;
  int error = Interrupted() ? ECANCELED : write(*name, false, &size);
  if (error == EEXIST) {
    if (!Com::ConfirmBox(nullptr, L"Replace the file " + m_prefix + *name + L"?", L"hvxshell")) {
      m_out << "kept " << Shown(*name) << " (not replaced)\n";
      // A file the user chose to keep counts as failed, so a move is reported as a copy and the
      // source keeps its item.
      ++m_outcome.failed;
      return false;
    }
    // Checked again because the interrupt may have come while the question was open.
    error = Interrupted() ? ECANCELED : write(*name, true, &size);
  }
  if (error != 0) {
    m_out << "cannot write " << Shown(*name) << ": " << std::strerror(error) << "\n";
    ++m_outcome.failed;
    return false;
  }
  m_out << "wrote " << Shown(*name) << " (" << size << " bytes)\n";
  ++m_outcome.files;
  return true;
}

bool LocalDropTarget::AcceptsVirtualName(const std::wstring& name) {
  // Bytes that are not UTF-8 are ordinary parts of a local name: only what acts on a terminal or breaks a
  // line is refused.
  if (std::none_of(name.begin(), name.end(), Common::IsNameControlCharacter)) {
    return true;
  }
  m_out << "refused the name \"" << Shown(name)
        << "\": " << Platform::EncodeUtf8(Common::NameFaultText(Common::NameFault::kControlCharacter)) << "\n";
  return false;
}

// The prefix is for display only; files are written under m_folder with the bare name.
std::string LocalDropTarget::Shown(const std::wstring& name) const { return PrintableName(m_prefix + name); }

}  // namespace Host
