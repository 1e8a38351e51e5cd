/*
 * Runs a dialog from the making of its controls to its result. DoModal builds the dialog, shows it
 * and loops on the thread's queue until EndDialog stores a result or the window is destroyed. Keys
 * become command messages, which DefaultProc turns into OnOK or OnCancel, and both of these lead
 * to EndDialog. The phase and the result share m_endLock because EndDialog may come from any
 * thread; the rest of the dialog's state belongs to the owning thread, apart from the atomic
 * modeless flag.
 */
#include "ui/kit/Dialog.h"

#include "ui/kit/Controls.h"
#include "ui/kit/DataExchange.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageQueue.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"

namespace UiKit {

namespace {
// Posted to a modeless dialog that another thread ended: its own thread hides it.
constexpr unsigned kHideModeless = 0x0392;
}  // namespace

Dialog::Dialog(std::wstring className) : Window(std::move(className)) {}

Dialog::Dialog(int templateId, std::wstring className) : Window(std::move(className)), m_templateId(templateId) {}

void Dialog::Build() {
  CheckOwner("Build");
  if (m_built) {
    return;
  }
  // Set before the controls are made, so that a Build reached from OnInitDialog returns at once
  // instead of making them twice.
  m_built = true;
  if (m_templateId != 0) {
    BuildFromTemplate(GetDesktop().GetResources().GetDialog(m_templateId));
  }
  if (OnInitDialog()) {
    if (const std::shared_ptr<Window> first = FirstTabStop()) {
      first->SetFocus();
    }
  }
}

void Dialog::BuildFromTemplate(const DialogTemplate& dialog) {
  SetText(dialog.caption);
  SetStyle(dialog.style);
  SetExStyle(dialog.exStyle);
  SetRect({0, 0, dialog.cx, dialog.cy});
  SetFont(dialog.font, dialog.fontSize);
  // Needs the dialog to be held by a shared_ptr already, as Desktop::Create does.
  const std::shared_ptr<Window> self = shared_from_this();
  for (const ControlTemplate& control : dialog.controls) {
    const std::shared_ptr<Window> made = CreateControl(GetDesktop(), self, control);
    if (control.kind == ControlKind::kPushButton &&
        (made->GetStyle() & Style::kButtonKind) == Style::kDefaultPushButton) {
      // With several default push buttons in a template the last one wins; with none, m_defaultId
      // keeps its earlier value.
      m_defaultId = control.id;
    }
  }
}

std::shared_ptr<Window> Dialog::FirstTabStop() const {
  std::shared_ptr<Window> firstButton;
  for (const std::shared_ptr<Window>& control : GetChildren()) {
    if (!(control->GetStyle() & Style::kTabStop) || !control->IsVisible() || !control->IsEnabled()) {
      continue;
    }
    const auto* button = dynamic_cast<const Button*>(control.get());
    // Check boxes and radio buttons are Buttons too, but only push buttons are passed over here.
    if (!button || !button->IsPushButton()) {
      return control;
    }
    if (!firstButton) {
      firstButton = control;
    }
  }
  // Only push buttons: the default one, so that Enter does what the dialog proposes.
  const std::shared_ptr<Window> defaultButton = GetChild(m_defaultId);
  if (defaultButton && (defaultButton->GetStyle() & Style::kTabStop) && defaultButton->IsVisible() &&
      defaultButton->IsEnabled()) {
    return defaultButton;
  }
  // Null when no control qualifies; Build then leaves the focus alone.
  return firstButton;
}

void Dialog::CreateModeless() {
  CheckOwner("CreateModeless");
  m_modeless = true;
  Build();
  if (GetStyle() & Style::kVisible) {
    Show(true);
  }
}

bool Dialog::OnInitDialog() { return UpdateData(false); }

bool Dialog::UpdateData(bool save) {
  CheckOwner("UpdateData");
  DataExchange exchange(*this, save);
  try {
    DoDataExchange(exchange);
  } catch (const ExDataExchangeFailed&) {
    // Only a refused value ends here; other exceptions from DoDataExchange go on to the caller.
    return false;
  }
  return true;
}

int Dialog::GetDefaultId() const {
  CheckOwner("GetDefaultId");
  return m_defaultId;
}

void Dialog::SetDefaultId(int id) {
  CheckOwner("SetDefaultId");
  m_defaultId = id;
}

void Dialog::OnOK() {
  if (UpdateData(true)) {
    EndDialog(kResultOk);
  }
}

void Dialog::OnCancel() { EndDialog(kResultCancel); }

void Dialog::OnKey(std::uintptr_t key) {
  int command = 0;
  if (key == kKeyEscape) {
    command = kResultCancel;
  } else if (key == kKeyReturn) {
    const std::shared_ptr<Window> focus = GetFocus();
    // The cast gives null both when nothing has the focus and when the focus is on something other
    // than a button; Enter then means the default id.
    const auto* button = dynamic_cast<const Button*>(focus.get());
    command = button && button->IsPushButton() ? focus->GetControlId() : m_defaultId;
  } else {
    return;
  }
  const std::shared_ptr<Window> control = GetChild(command);
  if (control && (!control->IsEnabled() || !control->IsVisible())) {
    return;  // a button the person could not press: the key does nothing
  }
  // Sent even when no control has this id, with 0 in its place, so Escape works in a dialog
  // without a Cancel button. Going through a message lets a derived class handle the command
  // before DefaultProc does.
  Send({kCommandMessage, MakeCommandParam(static_cast<std::uint16_t>(command), kButtonClicked),
        control ? static_cast<std::intptr_t>(control->GetId()) : 0});
}

bool Dialog::IsEnded() const {
  std::lock_guard<std::mutex> lock(m_endLock);
  return m_result.has_value();
}

int Dialog::DoModal() {
  CheckOwner("DoModal");
  {
    std::lock_guard<std::mutex> lock(m_endLock);
    if (m_phase == Phase::kNotShown && m_result) {
      m_phase = Phase::kDone;
      return *m_result;
    }
  }
  // Made before the loop starts, so that a template that cannot be had leaves the dialog as it was.
  Build();
  {
    std::lock_guard<std::mutex> lock(m_endLock);
    // Checked again because OnInitDialog or another thread may have ended the dialog during Build;
    // it is then never shown.
    if (m_phase == Phase::kNotShown && m_result) {
      m_phase = Phase::kDone;
      return *m_result;
    }
    m_phase = Phase::kRunning;
    // Clears the result of an earlier run, which would otherwise end the loop at once. The lock is
    // held since the check above, so no early EndDialog is lost.
    m_result.reset();
  }
  Show(true);
  const bool ended = GetOwnerQueue()->RunLoop([this] { return IsEnded() || IsDestroyed(); });
  if (!IsDestroyed()) {
    Show(false);
  }
  std::lock_guard<std::mutex> lock(m_endLock);
  m_phase = Phase::kDone;
  // A dialog destroyed without an EndDialog stops the loop with no result stored, hence the second
  // test.
  return ended && m_result ? *m_result : kResultCancel;
}

void Dialog::EndDialog(int result) {
  if (m_modeless) {
    if (IsOwnedByCurrentThread()) {
      Show(false);
    } else {
      Post({kHideModeless, 0, 0});
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_endLock);
    // The first result stays: after EndDialog(kResultOk), a later EndDialog(kResultCancel) changes
    // nothing.
    if (m_phase == Phase::kDone || m_result) {
      return;
    }
    m_result = result;
  }
  // The loop may be waiting on an empty queue; waking it makes it test IsEnded again. m_endLock is
  // released first, as IsEnded takes it.
  GetOwnerQueue()->Wake();
}

std::intptr_t Dialog::DefaultProc(const Message& message) {
  switch (message.message) {
    // Goes straight to OnCancel, without OnKey's test for a disabled Cancel button.
    case kCloseMessage: OnCancel(); return 0;
    case kKeyDownMessage: OnKey(message.wParam); return 0;
    case kHideModeless: Show(false); return 0;
    case kCommandMessage:
      if (CommandId(message.wParam) == kResultOk) {
        OnOK();
        return 0;
      }
      if (CommandId(message.wParam) == kResultCancel) {
        OnCancel();
        return 0;
      }
      break;
    default: break;
  }
  return Window::DefaultProc(message);
}

}  // namespace UiKit
