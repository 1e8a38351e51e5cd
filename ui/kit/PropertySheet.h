#pragma once
// Property sheets: a dialog with pages under tabs and the buttons OK, Cancel and Apply.
//
// A page is a dialog of its own, made from its template as a child of the sheet the first time it is
// opened, never before: a page the person never opened is never made, and OK or Apply concern only the
// pages that were made. Leaving a page asks it first (OnKillActive, which by default takes its data out of
// the controls): a page that refuses stays open. OK and Apply ask the open page the same, then apply every
// page that was made, in their order (OnApply): a page that refuses is opened and the sheet stays. Cancel
// (also Escape and the close box) resets the made pages (OnReset) and ends the sheet. Apply is enabled
// while a page says it has changes (SetModified).
//
// The person opens a page by its tab: kSheetTabInput with the page's index, posted to the sheet. The
// snapshot of the sheet lists the tabs' titles as `items` and the open page's index as `selection`.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Resources.h"

namespace UiKit {

class PropertySheet;

// Input the presenter posts to a sheet: the person clicked the tab of page wParam.
inline constexpr unsigned kSheetTabInput = 0x03A0;
// The command of the Apply button.
inline constexpr std::uint16_t kApplyNowId = 0x3021;

class PropertyPage : public Dialog {
 public:
  explicit PropertyPage(int templateId) : Dialog(templateId, L"PropertyPage") {}

  // Tells the sheet whether the page has changes not applied yet. Owning thread.
  void SetModified(bool modified = true);
  bool IsModified() const { return m_modified; }

 protected:
  friend class PropertySheet;

  // The page opens.
  virtual void OnSetActive() {}
  // The page is left, or OK or Apply come: false keeps it open. By default: UpdateData(true).
  virtual bool OnKillActive() { return UpdateData(true); }
  // OK or Apply: make the page's values take effect. False: the page is opened and the sheet stays.
  virtual bool OnApply() { return true; }
  // Cancel: the page's changes are dropped.
  virtual void OnReset() {}

 private:
  bool m_modified = false;
};

class PropertySheet : public Dialog {
 public:
  // The first control id of the pages (a page's id is this plus its index).
  static constexpr int kFirstPageId = 0x3020 - 0x100;

  // Makes the page the first time it is opened: Desktop::Create of the page class with `sheet` as parent
  // and `controlId` as its control id.
  using PageFactory = std::function<std::shared_ptr<PropertyPage>(Desktop& desktop,
                                                                  const std::shared_ptr<Window>& sheet, int controlId)>;

  explicit PropertySheet(std::wstring caption, int startPage = 0);

  // Owning thread, before the sheet is shown: a page titled `title` ("": the caption of the page's template), made by
  // `make` when first opened.
  void AddPage(std::wstring title, PageFactory make);
  // A page of class P made from template `templateId` (P's constructor takes it first, then `args`),
  // titled with the template's caption. Throws ExMissingResource for a template the resources lack.
  template <class P, class... Args>
  void AddTemplatePage(int templateId, Args... args) {
    AddPage(GetDesktop().GetResources().GetDialog(templateId).caption,
            [templateId, args...](Desktop& desktop, const std::shared_ptr<Window>& sheet, int controlId) {
              return std::static_pointer_cast<PropertyPage>(desktop.Create<P>(sheet, controlId, templateId, args...));
            });
  }

  // --- The owning thread only ---
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  int GetActiveIndex() const { return m_active; }
  // The page, or null when it was not made yet (or there is no such page).
  std::shared_ptr<PropertyPage> GetPage(int index) const;
  // Opens page `index`, making it the first time. False when the open page refuses to be left or there is
  // no such page.
  bool SetActivePage(int index);
  // What OK does short of ending the sheet; false when a page refused.
  bool Apply();
  // The Apply button's enabling follows the pages' SetModified.
  void OnPageModified();

 protected:
  // Makes the buttons and opens the start page.
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  std::intptr_t DefaultProc(const Message& message) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  struct Page {
    std::wstring title;
    PageFactory make;
    std::shared_ptr<PropertyPage> page;
  };

  std::shared_ptr<PropertyPage> MakePage(int index);

  const int m_startPage;
  std::wstring m_caption;
  std::vector<Page> m_pages;  // titles read by snapshots: changed inside Change
  int m_active = -1;
};

}  // namespace UiKit
