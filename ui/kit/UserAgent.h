#pragma once
// The user agent: what answers the questions the windows' code asks the person, the presenter showing them
// or the scripted user of the tests answering them. The questions are message boxes (MessageBox.h), popup
// menus (Menu.h) and the folder and save choosers (Choosers.h); each is answered once, from any thread,
// while the asking thread goes on handling its messages until the answer comes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/PendingAnswer.h"
#include "ui/kit/Resources.h"

namespace UiKit {

class Desktop;
class MessageQueue;

// One message box, as the user agent sees it.
class MessageBoxQuestion {
 public:
  // `windowIcon`: the box's title-bar icon (the program's own), none for the desktop's choice.
  MessageBoxQuestion(WindowId owner, std::wstring text, std::wstring caption, unsigned style,
                     std::shared_ptr<MessageQueue> asker, std::optional<IconRecipe> windowIcon = std::nullopt);

  WindowId GetOwner() const { return m_owner; }
  const std::optional<IconRecipe>& GetWindowIcon() const { return m_windowIcon; }
  const std::wstring& GetText() const { return m_text; }
  const std::wstring& GetCaption() const { return m_caption; }
  unsigned GetStyle() const { return m_style; }

  // The person's button (a DialogResult). The first answer counts; an answer to a box that was withdrawn
  // does nothing. Any thread.
  void Answer(int button);
  std::optional<int> GetAnswer() const;
  // Whether the box ended without an answer (its thread's quit).
  bool IsWithdrawn() const;
  // Ends the box with the answer closing it gives (MessageBoxCloseAnswer), as the desktop does when the
  // program ends; the asking thread then takes it away from the user agent. Any thread.
  void Close();
  // Whether Close gave the answer.
  bool IsClosed() const;

 private:
  friend int MessageBox(Desktop&, WindowId, const std::wstring&, const std::wstring&, unsigned);
  void Withdraw();

  const WindowId m_owner;
  const std::wstring m_text;
  const std::wstring m_caption;
  const unsigned m_style;
  const std::shared_ptr<MessageQueue> m_asker;
  const std::optional<IconRecipe> m_windowIcon;
  mutable std::mutex m_lock;
  std::optional<int> m_answer;  // guarded by m_lock
  bool m_withdrawn = false;     // guarded by m_lock
  bool m_closed = false;        // guarded by m_lock
};

// The answer of a box closed without a button: Cancel, or No for Yes and No, or OK for OK alone.
int MessageBoxCloseAnswer(unsigned style);

// A popup menu, as the user agent sees it: it shows the items and answers the command the person picked,
// or 0 when they closed the menu without one.
class PopupMenuQuestion {
 public:
  PopupMenuQuestion(WindowId owner, std::vector<MenuItem> items, std::shared_ptr<MessageQueue> asker)
      : m_owner(owner), m_items(std::move(items)), m_answer(std::move(asker)) {}

  WindowId GetOwner() const { return m_owner; }
  const std::vector<MenuItem>& GetItems() const { return m_items; }
  // The picked command, 0 for none. The first answer counts. Any thread.
  void Answer(int command) { m_answer.Answer(command); }
  PendingAnswer<int>& GetPendingAnswer() { return m_answer; }

 private:
  const WindowId m_owner;
  const std::vector<MenuItem> m_items;
  PendingAnswer<int> m_answer;
};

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

// Answers message boxes: the presenter, or the scripted user of the tests.
class UserAgent {
 public:
  virtual ~UserAgent() = default;
  // A box to show; the answer goes to the question (Answer), from any thread. Called on the asking thread:
  // return at once.
  virtual void Ask(const std::shared_ptr<MessageBoxQuestion>& question) = 0;
  // The box ended without an answer; take it away. On the asking thread.
  virtual void Withdraw(const std::shared_ptr<MessageBoxQuestion>& question) = 0;

  // A popup menu to show (Menu.h); the picked command goes to the question. By default nothing is picked.
  // On the asking thread: return at once.
  virtual void ShowMenu(const std::shared_ptr<PopupMenuQuestion>& question);
  // The menu ended without an answer; take it away. On the asking thread.
  virtual void WithdrawMenu(const std::shared_ptr<PopupMenuQuestion>& question) {}
  // A folder or save chooser to show (Choosers.h); the chosen path goes to the question. By default the
  // chooser is cancelled. On the asking thread: return at once.
  virtual void Choose(const std::shared_ptr<ChooserQuestion>& question);
  // The chooser ended without an answer; take it away. On the asking thread.
  virtual void WithdrawChooser(const std::shared_ptr<ChooserQuestion>& question) {}
};

}  // namespace UiKit
