/*
 * Puts a folder or save question to the desktop's user agent and holds the calling thread until
 * the wait ends. Both public functions build a question bound to the current thread's message
 * queue and leave it to Ask to turn the outcome into a path or nothing.
 */
#include "ui/kit/Choosers.h"

#include "ui/kit/Desktop.h"
#include "ui/kit/UserAgent.h"

namespace UiKit {

namespace {

std::optional<std::wstring> Ask(Desktop& desktop, const std::shared_ptr<ChooserQuestion>& question) {
  desktop.GetUserAgent().Choose(question);
  const std::optional<std::wstring> path = question->GetPendingAnswer().Wait();
  // The wait ended without an answer, so the question is still open and has to be withdrawn.
  if (!path) {
    desktop.GetUserAgent().WithdrawChooser(question);
    return std::nullopt;
  }
  // An empty path is an answer too, the cancelled one, so there is nothing to withdraw.
  if (path->empty()) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<std::wstring> ChooseFolder(Desktop& desktop, WindowId owner, const std::wstring& title,
                                         const std::wstring& startFolder) {
  return Ask(desktop, std::make_shared<ChooserQuestion>(ChooserQuestion::Kind::kFolder, owner, title, startFolder, L"",
                                                        std::vector<FileFilter>{}, MessageQueue::ForCurrentThread()));
}

std::optional<std::wstring> ChooseSaveFile(Desktop& desktop, WindowId owner, const std::wstring& title,
                                           const std::wstring& startFolder, const std::wstring& fileName,
                                           const std::vector<FileFilter>& filters) {
  return Ask(desktop, std::make_shared<ChooserQuestion>(ChooserQuestion::Kind::kSave, owner, title, startFolder,
                                                        fileName, filters, MessageQueue::ForCurrentThread()));
}

}  // namespace UiKit
