#pragma once
// The basic controls of a dialog: static text, buttons (push, check box, radio button), edit, drop-list
// combo box, progress bar and link text.
//
// A control is a child window of its dialog and, like every window, changed only by its thread. The person
// reaches it by input posted to that thread (kClickInput, kTypeInput, kPickInput): a control that is
// hidden or disabled ignores input, a control that takes input takes the focus of its dialog first, and the
// control tells its parent what the person did, as a command (kCommandMessage with kButtonClicked,
// kEditChanged, kComboSelectionChanged) or a notification (kNotifyMessage). What the program itself
// changes is told to nobody.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/kit/Window.h"

namespace UiKit {

class Desktop;
struct ControlTemplate;

// Static text, group box and icon: they show only.
class StaticText : public Window {
 public:
  explicit StaticText(std::wstring className = L"Static") : Window(std::move(className)) {}
};

// A push button, check box or radio button, by its style (Style::kButtonKind).
class Button : public Window {
 public:
  Button() : Window(L"Button") {}

  // 0 unchecked, 1 checked, 2 indeterminate.
  void SetCheck(int check);
  int GetCheck() const;
  bool IsPushButton() const;
  bool IsRadioButton() const;

 protected:
  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  // An automatic radio button that was clicked: the other automatic radio buttons of its group lose
  // their check.
  void UncheckGroup();

  int m_check = 0;
};

// One line of text. Style::kPassword shows it masked, Style::kDigitsOnly takes typed digits only (the
// program's own SetText is not filtered), Style::kReadOnly takes nothing typed.
class Edit : public Window {
 public:
  Edit() : Window(L"Edit") {}

 protected:
  std::intptr_t DefaultProc(const Message& message) override;
};

// A drop-down list: the person picks one of its items; the text is the picked item's.
class ComboBox : public Window {
 public:
  static constexpr int kNone = -1;

  ComboBox() : Window(L"ComboBox") {}

  // Returns the new item's index.
  int AddString(const std::wstring& item);
  void ResetContent();
  int GetCount() const;
  // The item's text; "" for an index out of range.
  std::wstring GetItemText(int index) const;
  // Selects item `index`; kNone or an index out of range clears the selection and returns kNone.
  int SetCurSel(int index);
  int GetCurSel() const;

 protected:
  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  std::vector<std::wstring> m_items;
  int m_selection = kNone;
};

// A bar that fills from the low end of its range to the position. A new bar has range 0 to 100, step 10
// and position 0. The position always lies in the range.
class ProgressBar : public Window {
 public:
  ProgressBar() : Window(L"Progress") {}

  // The range in the 16-bit form (each end 0 to 65535); returns the previous range.
  std::pair<int, int> SetRange(std::uint16_t low, std::uint16_t high);
  // The range in the 32-bit form; returns the previous range.
  std::pair<int, int> SetRange32(int low, int high);
  std::pair<int, int> GetRange() const;
  // Each returns the previous position. A position outside the range is taken as the nearest end.
  int SetPos(int position);
  int OffsetPos(int delta);
  int GetPos() const;
  // Returns the previous step.
  int SetStep(int step);
  // Moves the position by the step; past the high end it starts again from the low end (past the low end,
  // with a negative step, from the high end). Returns the previous position.
  int StepIt();

 protected:
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  std::pair<int, int> SetRangeInternal(int low, int high);
  int Clamp(std::int64_t position) const;

  int m_low = 0;
  int m_high = 100;
  int m_position = 0;
  int m_step = 10;
};

// A text with links, from markup: `<a>transfers</a>` or `<a href="https://..." id="notes">notes</a>`. The
// window's text is the markup's text without the tags; a click on a link tells the parent
// (LinkText::Click with kNotifyClick).
class LinkText : public Window {
 public:
  struct Click : Notification {
    int item = 0;
    LinkItem link;
  };

  LinkText() : Window(L"Link") {}

  void SetMarkup(const std::wstring& markup);
  const std::vector<LinkItem>& GetLinks() const;

  // The plain text and the links of `markup`. An <a> without its </a> runs to the end of the text; a "<"
  // that starts no tag is text.
  static std::pair<std::wstring, std::vector<LinkItem>> ParseMarkup(const std::wstring& markup);

 protected:
  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  std::vector<LinkItem> m_links;
};

// A page of the web that the presenter shows (Presenter::CanShowWebPages): it loads the address given to
// Navigate. When the page's script closes its window, the presenter posts kPageClosedInput and the control
// tells its parent (kNotifyPageClosed), once for each Navigate. The address goes to the presenter only,
// never to another process.
class WebPage : public Window {
 public:
  WebPage() : Window(L"WebPage") {}

  void Navigate(const std::wstring& url);
  const std::wstring& GetUrl() const;

 protected:
  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  std::wstring m_url;
  bool m_closed = false;  // the parent heard that the page closed its window
};

// Makes the control a template describes, as the child `control.id` of `parent`, on the calling thread
// (which owns `parent`).
std::shared_ptr<Window> CreateControl(Desktop& desktop, const std::shared_ptr<Window>& parent,
                                      const ControlTemplate& control);

}  // namespace UiKit
