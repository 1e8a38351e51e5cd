#pragma once
// Dialogs, modal and modeless.
//
// A dialog made with a template id builds its controls from the desktop's resources (Resources.h) when it
// is first shown, then runs OnInitDialog, which by default moves the dialog's data into the controls and
// gives the focus to the first control reached by Tab that is no push button, else to the default button
// (so that Enter at once does what the dialog proposes). The dialog maps the keys as dialogs do: Escape is
// the command kResultCancel (nothing while a Cancel button is disabled), Enter clicks the push button with
// the focus, else the default button (the template's default push button, else kResultOk); the close box
// (kCloseMessage) is kResultCancel as well. The command kResultOk runs OnOK, which takes the data out of
// the controls (UpdateData) and ends the dialog only when they hold valid values; kResultCancel runs
// OnCancel, which ends it. A modeless dialog (CreateModeless) that ends is only hidden.
//
// A modal dialog runs a loop of its thread's queue (DoModal) until EndDialog: the thread keeps handling its
// posted messages, thread messages, timers and sent messages meanwhile, and a dialog shown from one of
// those handlers nests inside. A quit taken by any of the loops ends every one of them. Message boxes are
// in MessageBox.h.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/kit/Message.h"
#include "ui/kit/Window.h"

namespace UiKit {

class DataExchange;
struct DialogTemplate;

class Dialog : public Window {
 public:
  // A dialog without a template: its code makes its controls.
  explicit Dialog(std::wstring className = L"Dialog");
  // A dialog made from template `templateId` of the desktop's resources.
  explicit Dialog(int templateId, std::wstring className = L"Dialog");

  int GetTemplateId() const { return m_templateId; }
  // Makes the controls from the template and runs OnInitDialog, once; DoModal and CreateModeless do it
  // themselves. Owning thread. Throws ExMissingResource for a template the resources do not hold.
  void Build();
  // Builds the dialog and shows it when its template says it is visible; its end only hides it. Owning
  // thread.
  void CreateModeless();

  // Shows the dialog and handles the thread's messages until EndDialog; returns its result, or
  // kResultCancel when the thread's quit ended the loop or the dialog was destroyed meanwhile. An
  // EndDialog that came before the first DoModal makes it return that result at once, showing nothing.
  // Owning thread.
  int DoModal();
  // Ends the running DoModal with `result` (the first result counts). Before the first DoModal it is kept
  // for it; after DoModal returned it does nothing. A modeless dialog is hidden instead. Any thread.
  void EndDialog(int result);

  // Moves the dialog's data into the controls (save false) or out of them (save true), through
  // DoDataExchange. Taking out stops at the first control whose text is no valid value: the person is
  // told in a message box, the control gets the focus, and the result is false. Owning thread.
  bool UpdateData(bool save);
  // The command Enter gives when no push button has the focus.
  int GetDefaultId() const;
  void SetDefaultId(int id);

 protected:
  // After the controls are made: UpdateData(false); true lets the dialog give the focus to its first
  // control reached by Tab, false says the dialog placed the focus itself.
  virtual bool OnInitDialog();
  // The pairs of the dialog's data and its controls (DataExchange.h); none by default.
  virtual void DoDataExchange(DataExchange& exchange) {}
  // The command kResultOk: ends the dialog with kResultOk when UpdateData(true) succeeds.
  virtual void OnOK();
  // The command kResultCancel, Escape and the close box: ends the dialog with kResultCancel.
  virtual void OnCancel();
  // kCloseMessage, the keys and the commands kResultOk and kResultCancel, as above.
  std::intptr_t DefaultProc(const Message& message) override;

 private:
  bool IsEnded() const;
  void BuildFromTemplate(const DialogTemplate& dialog);
  void OnKey(std::uintptr_t key);
  // The first control that is shown, enabled and reached by Tab, passing over push buttons to the default
  // button.
  std::shared_ptr<Window> FirstTabStop() const;

  const int m_templateId = 0;
  // Owning thread only.
  bool m_built = false;
  std::atomic<bool> m_modeless{false};  // read by EndDialog on any thread
  int m_defaultId = kResultOk;

  enum class Phase { kNotShown, kRunning, kDone };
  mutable std::mutex m_endLock;
  // Guarded by m_endLock.
  Phase m_phase = Phase::kNotShown;
  std::optional<int> m_result;
};

}  // namespace UiKit
