#pragma once
// The folder chooser and the save chooser, asked of the user agent: the presenter shows the desktop's own
// chooser, the scripted user of the tests answers with a path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/PendingAnswer.h"

namespace UiKit {

class Desktop;

// One type of file a save chooser offers: its name and its patterns ("*.txt").
struct FileFilter {
  std::wstring name;
  std::vector<std::wstring> patterns;

  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

class ChooserQuestion {
 public:
  enum class Kind { kFolder, kSave };

  ChooserQuestion(Kind kind, WindowId owner, std::wstring title, std::wstring folder, std::wstring fileName,
                  std::vector<FileFilter> filters, std::shared_ptr<MessageQueue> asker)
      : m_kind(kind),
        m_owner(owner),
        m_title(std::move(title)),
        m_folder(std::move(folder)),
        m_fileName(std::move(fileName)),
        m_filters(std::move(filters)),
        m_answer(std::move(asker)) {}

  Kind GetKind() const { return m_kind; }
  WindowId GetOwner() const { return m_owner; }
  const std::wstring& GetTitle() const { return m_title; }
  // The folder the chooser starts in ("" for the desktop's choice).
  const std::wstring& GetFolder() const { return m_folder; }
  // A save chooser: the name it proposes.
  const std::wstring& GetFileName() const { return m_fileName; }
  const std::vector<FileFilter>& GetFilters() const { return m_filters; }

  // The chosen path (an empty path is a cancel), or the person cancelled. The first answer counts. Any
  // thread.
  void Answer(std::wstring path) { m_answer.Answer(std::move(path)); }
  void Cancel() { m_answer.Answer(std::wstring()); }
  PendingAnswer<std::wstring>& GetPendingAnswer() { return m_answer; }

 private:
  const Kind m_kind;
  const WindowId m_owner;
  const std::wstring m_title;
  const std::wstring m_folder;
  const std::wstring m_fileName;
  const std::vector<FileFilter> m_filters;
  PendingAnswer<std::wstring> m_answer;
};

// Asks the person for a folder, handling the calling thread's messages meanwhile: the chosen folder, or
// nothing when they cancelled (or the thread's quit came).
std::optional<std::wstring> ChooseFolder(Desktop& desktop, WindowId owner, const std::wstring& title,
                                         const std::wstring& startFolder = L"");
// Asks the person where to save a file: the chosen path, or nothing as above.
std::optional<std::wstring> ChooseSaveFile(Desktop& desktop, WindowId owner, const std::wstring& title,
                                           const std::wstring& startFolder, const std::wstring& fileName,
                                           const std::vector<FileFilter>& filters = {});

}  // namespace UiKit
