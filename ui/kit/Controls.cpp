/*
 * Turns posted input into control state and tells the parent about it. For clicks, typing and
 * picks, DefaultProc drops the input when TakesInput refuses it, otherwise takes the focus,
 * updates the state and notifies the parent last, so that a handler reads the new state. Setters
 * check the owning thread first and change the fields that a snapshot carries through Change,
 * whose callable returns whether anything really changed; FillSnapshot copies those same fields.
 * CreateControl builds any of these controls from a template and uses the same setters to fill it.
 */
#include "ui/kit/Controls.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "ui/kit/Desktop.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"

namespace UiKit {

namespace {

// Whether a person can reach the window: it and every window around it are shown and enabled.
bool TakesInput(const Window& window) {
  if (!window.IsVisible() || !window.IsEnabled()) {
    return false;
  }
  // The climb goes on to the outermost window, so disabling a dialog shuts out its controls
  // although each of them is still enabled itself.
  const std::shared_ptr<Window> parent = window.GetParent();
  return !parent || TakesInput(*parent);
}

wchar_t Lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

// Only `text` is lowered, so `prefix` has to be given in lower case. `at` must not lie past the
// end of `text`, because the unsigned subtraction would wrap round.
bool StartsWithNoCase(const std::wstring& text, std::size_t at, const std::wstring& prefix) {
  if (text.size() - at < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[at + i]) != prefix[i]) {
      return false;
    }
  }
  return true;
}

// The attributes of an <a ...> tag starting at `at`; `end` is set past its ">". False when it is no tag.
bool ParseLinkTag(const std::wstring& markup, std::size_t at, std::size_t& end, LinkItem& link) {
  if (!StartsWithNoCase(markup, at, L"<a")) {
    return false;
  }
  std::size_t i = at + 2;
  // The name has to end right after the "a", so `<abbr>` stays plain text.
  if (i >= markup.size() || (markup[i] != L'>' && !std::iswspace(static_cast<wint_t>(markup[i])))) {
    return false;
  }
  while (i < markup.size() && markup[i] != L'>') {
    if (std::iswspace(static_cast<wint_t>(markup[i]))) {
      ++i;
      continue;
    }
    std::wstring name;
    while (i < markup.size() && markup[i] != L'=' && markup[i] != L'>' &&
           !std::iswspace(static_cast<wint_t>(markup[i]))) {
      name += Lower(markup[i++]);
    }
    std::wstring value;
    if (i < markup.size() && markup[i] == L'=') {
      ++i;
      if (i < markup.size() && (markup[i] == L'"' || markup[i] == L'\'')) {
        const wchar_t quote = markup[i++];
        // Inside quotes a ">" or a blank belongs to the value. Without the closing quote the whole
        // tag counts as text.
        const std::size_t close = markup.find(quote, i);
        if (close == std::wstring::npos) {
          return false;
        }
        value = markup.substr(i, close - i);
        i = close + 1;
      } else {
        while (i < markup.size() && markup[i] != L'>' && !std::iswspace(static_cast<wint_t>(markup[i]))) {
          value += markup[i++];
        }
      }
    }
    // Other attributes are read past and dropped. `link` may be partly filled when a later step
    // returns false, so the caller must not use it then.
    if (name == L"href") {
      link.url = value;
    } else if (name == L"id") {
      link.id = value;
    }
  }
  // The markup ended before a ">" was found, so this is no tag.
  if (i >= markup.size()) {
    return false;
  }
  end = i + 1;
  return true;
}

}  // namespace

// --- Button ---

void Button::SetCheck(int check) {
  CheckOwner("SetCheck");
  // std::exchange stores the new value and yields the old one, so the callable returns true only
  // when the two differ.
  Change([&] { return std::exchange(m_check, check) != check; });
}

int Button::GetCheck() const {
  CheckOwner("GetCheck");
  return m_check;
}

bool Button::IsPushButton() const {
  const unsigned kind = GetStyle() & Style::kButtonKind;
  return kind == Style::kPushButton || kind == Style::kDefaultPushButton;
}

bool Button::IsRadioButton() const {
  const unsigned kind = GetStyle() & Style::kButtonKind;
  return kind == Style::kRadioButton || kind == Style::kAutoRadioButton;
}

void Button::UncheckGroup() {
  const std::shared_ptr<Window> parent = GetParent();
  if (!parent) {
    return;
  }
  const std::vector<std::shared_ptr<Window>> siblings = parent->GetChildren();
  const auto self = std::find_if(siblings.begin(), siblings.end(), [this](const auto& s) { return s.get() == this; });
  // A group starts at the nearest control, this one included, that has kGroup, or at the first
  // child if there is none, and ends before the next kGroup. With children A (kGroup), B, C and D
  // (kGroup), a click on C walks back to A, clears A and B, and stops at D.
  auto first = self;
  while (first != siblings.begin() && !((*first)->GetStyle() & Style::kGroup)) {
    --first;
  }
  for (auto it = first; it != siblings.end(); ++it) {
    if (it != first && ((*it)->GetStyle() & Style::kGroup)) {
      break;
    }
    auto* button = dynamic_cast<Button*>(it->get());
    if (button && button != this && (button->GetStyle() & Style::kButtonKind) == Style::kAutoRadioButton) {
      button->SetCheck(0);
    }
  }
}

std::intptr_t Button::DefaultProc(const Message& message) {
  if (message.message != kClickInput) {
    return Window::DefaultProc(message);
  }
  if (!TakesInput(*this)) {
    return 0;
  }
  SetFocus();
  // Only the automatic kinds change their own check. For the others the click is just passed on,
  // and the parent decides what becomes of the check.
  const unsigned kind = GetStyle() & Style::kButtonKind;
  if (kind == Style::kAutoCheckBox) {
    // Both 0 and 2 become 1, so a click on an indeterminate box checks it.
    SetCheck(GetCheck() == 1 ? 0 : 1);
  } else if (kind == Style::kAutoRadioButton) {
    SetCheck(1);
    UncheckGroup();
  }
  NotifyParent(kButtonClicked);
  return 0;
}

void Button::FillSnapshot(WindowSnapshot& snapshot) const { snapshot.check = m_check; }

// --- Edit ---

std::intptr_t Edit::DefaultProc(const Message& message) {
  if (message.message != kTypeInput) {
    return Window::DefaultProc(message);
  }
  std::optional<std::wstring> typed = TakePostedText(message);
  if (!typed || !TakesInput(*this)) {
    return 0;
  }
  SetFocus();
  const unsigned style = GetStyle();
  // This comes after SetFocus, so a read-only field can still be given the focus.
  if (style & Style::kReadOnly) {
    return 0;
  }
  if (style & Style::kDigitsOnly) {
    // The field refuses every other key, as the person types it.
    std::erase_if(*typed, [](wchar_t c) { return c < L'0' || c > L'9'; });
  }
  // The typed text stands for the whole content, not for an addition to it. The comparison follows
  // the digit filter: "12a" typed into a digits-only field holding "12" is cut to "12", and the
  // parent hears nothing.
  if (*typed == GetText()) {
    return 0;
  }
  SetText(*typed);
  NotifyParent(kEditChanged);
  return 0;
}

// --- ComboBox ---

int ComboBox::AddString(const std::wstring& item) {
  CheckOwner("AddString");
  Change([&] {
    m_items.push_back(item);
    return true;
  });
  return static_cast<int>(m_items.size()) - 1;
}

void ComboBox::ResetContent() {
  CheckOwner("ResetContent");
  Change([&] {
    if (m_items.empty() && m_selection == kNone) {
      return false;
    }
    m_items.clear();
    m_selection = kNone;
    return true;
  });
  // The text is cleared even if the list was already empty, since it is kept apart from the items.
  SetText(L"");
}

int ComboBox::GetCount() const {
  CheckOwner("GetCount");
  return static_cast<int>(m_items.size());
}

std::wstring ComboBox::GetItemText(int index) const {
  CheckOwner("GetItemText");
  return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[index] : std::wstring();
}

int ComboBox::SetCurSel(int index) {
  CheckOwner("SetCurSel");
  if (index < 0 || index >= static_cast<int>(m_items.size())) {
    index = kNone;
  }
  Change([&] { return std::exchange(m_selection, index) != index; });
  // For kNone, GetItemText gives "", so clearing the selection clears the text as well.
  SetText(GetItemText(index));
  return index;
}

int ComboBox::GetCurSel() const {
  CheckOwner("GetCurSel");
  return m_selection;
}

std::intptr_t ComboBox::DefaultProc(const Message& message) {
  if (message.message != kPickInput) {
    return Window::DefaultProc(message);
  }
  // As an unsigned number a negative index becomes very large, so the one comparison with the item
  // count refuses it too.
  const auto index = static_cast<std::size_t>(message.wParam);
  if (!TakesInput(*this) || index >= m_items.size()) {
    return 0;
  }
  SetFocus();
  // Picking the selected item again moves the focus but is no change, so the parent is not told.
  if (static_cast<int>(index) == m_selection) {
    return 0;
  }
  SetCurSel(static_cast<int>(index));
  NotifyParent(kComboSelectionChanged);
  return 0;
}

void ComboBox::FillSnapshot(WindowSnapshot& snapshot) const {
  snapshot.items = m_items;
  snapshot.selection = m_selection;
}

// --- ProgressBar ---

int ProgressBar::Clamp(std::int64_t position) const {
  // The range may be given backwards, while std::clamp needs its low end first. With range 100 to
  // 0, a position of 150 becomes 100.
  const int low = std::min(m_low, m_high);
  const int high = std::max(m_low, m_high);
  return static_cast<int>(std::clamp<std::int64_t>(position, low, high));
}

std::pair<int, int> ProgressBar::SetRangeInternal(int low, int high) {
  CheckOwner("SetRange");
  const std::pair<int, int> previous{m_low, m_high};
  Change([&] {
    if (m_low == low && m_high == high) {
      return false;
    }
    m_low = low;
    m_high = high;
    // Keeps the position inside the new range: at position 80, a change to 0 to 50 moves it to 50.
    m_position = Clamp(m_position);
    return true;
  });
  return previous;
}

std::pair<int, int> ProgressBar::SetRange(std::uint16_t low, std::uint16_t high) { return SetRangeInternal(low, high); }

std::pair<int, int> ProgressBar::SetRange32(int low, int high) { return SetRangeInternal(low, high); }

std::pair<int, int> ProgressBar::GetRange() const {
  CheckOwner("GetRange");
  return {m_low, m_high};
}

int ProgressBar::SetPos(int position) {
  CheckOwner("SetPos");
  const int previous = m_position;
  const int clamped = Clamp(position);
  Change([&] { return std::exchange(m_position, clamped) != clamped; });
  return previous;
}

int ProgressBar::OffsetPos(int delta) {
  CheckOwner("OffsetPos");
  // The sum is made in 64 bits and clamped before it is narrowed, so a large delta ends at the
  // nearest end of the range instead of overflowing int.
  return SetPos(Clamp(static_cast<std::int64_t>(m_position) + delta));
}

int ProgressBar::GetPos() const {
  CheckOwner("GetPos");
  return m_position;
}

int ProgressBar::SetStep(int step) {
  CheckOwner("SetStep");
  const int previous = m_step;
  Change([&] { return std::exchange(m_step, step) != step; });
  return previous;
}

int ProgressBar::StepIt() {
  CheckOwner("StepIt");
  const int low = std::min(m_low, m_high);
  const int high = std::max(m_low, m_high);
  // Also 64 bits wide, so that the sum cannot overflow before it is compared. With range 0 to 100
  // and step 30, position 70 goes to 100 and stays within the range; the next step makes 130 and
  // starts again at 0, and the excess of 30 is not carried over.
  std::int64_t next = static_cast<std::int64_t>(m_position) + m_step;
  if (next > high) {
    next = low;
  } else if (next < low) {
    next = high;
  }
  return SetPos(static_cast<int>(next));
}

void ProgressBar::FillSnapshot(WindowSnapshot& snapshot) const {
  snapshot.rangeLow = m_low;
  snapshot.rangeHigh = m_high;
  snapshot.position = m_position;
  snapshot.step = m_step;
}

// --- LinkText ---

std::pair<std::wstring, std::vector<LinkItem>> LinkText::ParseMarkup(const std::wstring& markup) {
  std::wstring text;
  std::vector<LinkItem> links;
  // `See <a id="n">notes</a>.` gives the text "See notes." and one link with the text "notes" and
  // the id "n".
  std::size_t i = 0;
  while (i < markup.size()) {
    std::size_t tagEnd = 0;
    LinkItem link;
    if (markup[i] != L'<' || !ParseLinkTag(markup, i, tagEnd, link)) {
      // Only this one character is taken as text, so a real tag further on is still found.
      text += markup[i++];
      continue;
    }
    std::size_t close = tagEnd;
    // What stands between the tags is copied as it is; another tag inside it would stay in the
    // link's text.
    while (close < markup.size() && !StartsWithNoCase(markup, close, L"</a>")) {
      ++close;
    }
    link.text = markup.substr(tagEnd, close - tagEnd);
    text += link.text;
    links.push_back(std::move(link));
    // Steps over the four characters of "</a>". Without a closing tag `close` is already at the
    // end, and the minimum keeps `i` from passing it.
    i = std::min(close + 4, markup.size());
  }
  return {std::move(text), std::move(links)};
}

void LinkText::SetMarkup(const std::wstring& markup) {
  CheckOwner("SetMarkup");
  auto [text, links] = ParseMarkup(markup);
  Change([&] {
    if (m_links == links) {
      return false;
    }
    m_links = std::move(links);
    return true;
  });
  // Set apart from the links, because the text around them can change while the links stay equal.
  SetText(text);
}

const std::vector<LinkItem>& LinkText::GetLinks() const {
  CheckOwner("GetLinks");
  return m_links;
}

std::intptr_t LinkText::DefaultProc(const Message& message) {
  if (message.message != kClickInput) {
    return Window::DefaultProc(message);
  }
  const auto item = static_cast<std::size_t>(message.wParam);
  if (!TakesInput(*this) || item >= m_links.size()) {
    return 0;
  }
  SetFocus();
  Click click;
  click.code = kNotifyClick;
  click.item = static_cast<int>(item);
  // The notification carries its own copy of the link, so it stays whole if the parent's handler
  // sets new markup.
  click.link = m_links[item];
  NotifyParent(click);
  return 0;
}

void LinkText::FillSnapshot(WindowSnapshot& snapshot) const { snapshot.links = m_links; }

// --- WebPage ---

void WebPage::Navigate(const std::wstring& url) {
  CheckOwner("Navigate");
  // Reset even when the address is the same, so that each Navigate allows one more close to be
  // reported.
  m_closed = false;
  Change([&] { return std::exchange(m_url, url) != url; });
}

const std::wstring& WebPage::GetUrl() const {
  CheckOwner("GetUrl");
  return m_url;
}

std::intptr_t WebPage::DefaultProc(const Message& message) {
  if (message.message != kPageClosedInput) {
    return Window::DefaultProc(message);
  }
  // The page ends itself, whether or not the person can reach the window just now: a message box over the
  // dialog does not keep the page open. The presenter may hear of it twice (WebKit's signal and the page's
  // script).
  if (m_url.empty() || std::exchange(m_closed, true)) {
    // A second close message ends here, because the exchange set the flag before the parent was
    // told. With no address the flag is not touched.
    return 0;
  }
  Notification closed;
  closed.code = kNotifyPageClosed;
  NotifyParent(closed);
  return 0;
}

void WebPage::FillSnapshot(WindowSnapshot& snapshot) const { snapshot.address = m_url; }

// --- Made from a template ---

std::shared_ptr<Window> CreateControl(Desktop& desktop, const std::shared_ptr<Window>& parent,
                                      const ControlTemplate& control) {
  std::shared_ptr<Window> made;
  unsigned style = control.style | Style::kChild;
  switch (control.kind) {
    case ControlKind::kStatic: made = desktop.Create<StaticText>(parent, control.id); break;
    // Group box and icon are static text under another class name.
    case ControlKind::kGroupBox: made = desktop.Create<StaticText>(parent, control.id, L"GroupBox"); break;
    case ControlKind::kIcon: made = desktop.Create<StaticText>(parent, control.id, L"Icon"); break;
    case ControlKind::kPushButton:
    case ControlKind::kCheckBox:
    case ControlKind::kRadioButton: made = desktop.Create<Button>(parent, control.id); break;
    case ControlKind::kEdit: made = desktop.Create<Edit>(parent, control.id); break;
    case ControlKind::kComboBox: made = desktop.Create<ComboBox>(parent, control.id); break;
    case ControlKind::kProgressBar: made = desktop.Create<ProgressBar>(parent, control.id); break;
    case ControlKind::kLink: made = desktop.Create<LinkText>(parent, control.id); break;
    case ControlKind::kWebPage: made = desktop.Create<WebPage>(parent, control.id); break;
  }
  // A template that names no button kind gets the automatic one; a kind it does name is kept.
  // Since the kind bits are zero here, they can simply be added.
  if (control.kind == ControlKind::kCheckBox && (style & Style::kButtonKind) == 0) {
    style |= Style::kAutoCheckBox;
  } else if (control.kind == ControlKind::kRadioButton && (style & Style::kButtonKind) == 0) {
    style |= Style::kAutoRadioButton;
  }
  if (!control.hidden) {
    style |= Style::kVisible;
  }
  made->SetStyle(style);
  made->SetRect(control.rect);
  made->SetIcon(control.icon);
  if (control.kind == ControlKind::kLink) {
    // Link text has to go through the parser, or its tags would show as text and it would have no
    // links.
    static_cast<LinkText&>(*made).SetMarkup(control.text);
  } else {
    made->SetText(control.text);
  }
  made->Enable((style & Style::kDisabled) == 0);
  // Show has the last word on visibility: a hidden control is hidden here even if its template
  // style already contains kVisible.
  made->Show(!control.hidden);
  return made;
}

}  // namespace UiKit
