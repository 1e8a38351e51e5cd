/*
 * Runs a tabbed dialog whose pages are built on first opening and then kept. AddPage stores a
 * title and a factory; SetActivePage asks the open page to let go, has MakePage supply the new one
 * and swaps which is visible. Apply goes through the pages that exist in index order, and OK is
 * Apply followed by the end of the dialog. SetModified on a page leads back to the sheet, which
 * works out the Apply button's state again. OnInitDialog picks the start page from the pages
 * present then, so they have to be added first.
 */
#include "ui/kit/PropertySheet.h"

#include "ui/kit/Controls.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"

namespace UiKit {

void PropertyPage::SetModified(bool modified) {
  CheckOwner("SetModified");
  m_modified = modified;
  // The cast gives null for a page without a parent or under some other window; such a page just
  // keeps its flag.
  if (auto* sheet = dynamic_cast<PropertySheet*>(GetParent().get())) {
    sheet->OnPageModified();
  }
}

// The caption is set on the owning thread once the sheet is built (OnInitDialog).
PropertySheet::PropertySheet(std::wstring caption, int startPage)
    : Dialog(L"PropertySheet"), m_startPage(startPage), m_caption(std::move(caption)) {}

void PropertySheet::AddPage(std::wstring title, PageFactory make) {
  CheckOwner("AddPage");
  Change([&] {
    m_pages.push_back({std::move(title), std::move(make), nullptr});
    return true;
  });
}

std::shared_ptr<PropertyPage> PropertySheet::GetPage(int index) const {
  CheckOwner("GetPage");
  return index >= 0 && index < GetPageCount() ? m_pages[index].page : nullptr;
}

// Expects an index already checked, as SetActivePage does. The page's control id comes from the
// index: page 2 gets 0x2F20 + 2 = 0x2F22.
std::shared_ptr<PropertyPage> PropertySheet::MakePage(int index) {
  Page& entry = m_pages[index];
  if (!entry.page) {
    std::shared_ptr<PropertyPage> page = entry.make(GetDesktop(), shared_from_this(), kFirstPageId + index);
    page->Build();
    // The caption is known once the page is built, so until its first opening such a tab has an
    // empty title.
    if (entry.title.empty()) {
      const std::wstring caption = page->GetText();
      Change([&] {
        m_pages[index].title = caption;
        return true;
      });
    }
    // Stored last: if the factory or Build throws, the entry stays empty and the next opening
    // tries again.
    m_pages[index].page = std::move(page);
  }
  return m_pages[index].page;
}

bool PropertySheet::SetActivePage(int index) {
  CheckOwner("SetActivePage");
  if (index < 0 || index >= GetPageCount()) {
    return false;
  }
  if (index == m_active) {
    return true;
  }
  // Before the first opening m_active is -1, GetPage gives null and nobody is asked.
  if (const std::shared_ptr<PropertyPage> open = GetPage(m_active); open && !open->OnKillActive()) {
    return false;
  }
  // Made before the old page is hidden, so that an exception here leaves the old page open and
  // active.
  const std::shared_ptr<PropertyPage> next = MakePage(index);
  if (const std::shared_ptr<PropertyPage> open = GetPage(m_active)) {
    open->Show(false);
  }
  Change([&] { return std::exchange(m_active, index) != index; });
  next->Show(true);
  next->OnSetActive();
  return true;
}

bool PropertySheet::Apply() {
  CheckOwner("Apply");
  if (const std::shared_ptr<PropertyPage> open = GetPage(m_active); open && !open->OnKillActive()) {
    return false;
  }
  for (int index = 0; index < GetPageCount(); ++index) {
    const std::shared_ptr<PropertyPage> page = GetPage(index);
    if (!page) {
      continue;  // never opened: nothing of it changed
    }
    // On a refusal the pages before this one stay applied with their flags cleared, and those
    // after it are not asked.
    if (!page->OnApply()) {
      SetActivePage(index);
      return false;
    }
    // Written directly rather than through SetModified, so the button is worked out once, after
    // the loop.
    page->m_modified = false;
  }
  OnPageModified();
  return true;
}

void PropertySheet::OnPageModified() {
  bool modified = false;
  for (const Page& entry : m_pages) {
    modified = modified || (entry.page && entry.page->IsModified());
  }
  if (const std::shared_ptr<Window> apply = GetChild(kApplyNowId)) {
    apply->Enable(modified);
  }
}

bool PropertySheet::OnInitDialog() {
  SetText(m_caption);
  SetStyle(Style::kPopup | Style::kCaption | Style::kModalFrame | Style::kSystemMenu);
  const std::shared_ptr<Window> self = shared_from_this();
  // The presenter places the buttons under the pages itself; the size is that of a dialog's button.
  const unsigned button = Style::kTabStop;
  const DialogRect size{0, 0, 50, 14};
  CreateControl(GetDesktop(), self,
                {kResultOk, ControlKind::kPushButton, L"OK", button | Style::kDefaultPushButton, size});
  CreateControl(GetDesktop(), self, {kResultCancel, ControlKind::kPushButton, L"Cancel", button, size});
  CreateControl(GetDesktop(), self, {kApplyNowId, ControlKind::kPushButton, L"&Apply", button, size});
  OnPageModified();
  // A start index out of range falls back to the first page: 3 with three pages opens page 0.
  // Without pages the call returns false and m_active stays -1.
  SetActivePage(m_startPage >= 0 && m_startPage < GetPageCount() ? m_startPage : 0);
  return false;  // the open page placed the focus
}

void PropertySheet::OnOK() {
  if (Apply()) {
    EndDialog(kResultOk);
  }
}

// OnKillActive is not asked here, so a page with unacceptable input cannot hold up Cancel.
void PropertySheet::OnCancel() {
  for (int index = 0; index < GetPageCount(); ++index) {
    if (const std::shared_ptr<PropertyPage> page = GetPage(index)) {
      page->OnReset();
    }
  }
  EndDialog(kResultCancel);
}

std::intptr_t PropertySheet::DefaultProc(const Message& message) {
  if (message.message == kSheetTabInput) {
    if (IsEnabled() && IsVisible()) {
      SetActivePage(static_cast<int>(message.wParam));
    }
    return 0;
  }
  if (message.message == kCommandMessage && CommandId(message.wParam) == kApplyNowId) {
    Apply();
    return 0;
  }
  return Dialog::DefaultProc(message);
}

void PropertySheet::FillSnapshot(WindowSnapshot& snapshot) const {
  for (const Page& entry : m_pages) {
    snapshot.items.push_back(entry.title);
  }
  snapshot.selection = m_active;
}

}  // namespace UiKit
