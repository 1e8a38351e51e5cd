#include "ui/kit/Dialog.h"

#include "ui/kit/Desktop.h"
#include "ui/kit/MessageQueue.h"

namespace UiKit {

Dialog::Dialog(std::wstring className) : Window(std::move(className)) {}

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
    m_phase = Phase::kRunning;
    m_result.reset();
  }
  Show(true);
  const bool ended = GetOwnerQueue()->RunLoop([this] { return IsEnded() || IsDestroyed(); });
  if (!IsDestroyed()) {
    Show(false);
  }
  std::lock_guard<std::mutex> lock(m_endLock);
  m_phase = Phase::kDone;
  return ended && m_result ? *m_result : kResultCancel;
}

void Dialog::EndDialog(int result) {
  {
    std::lock_guard<std::mutex> lock(m_endLock);
    if (m_phase == Phase::kDone || m_result) {
      return;
    }
    m_result = result;
  }
  GetOwnerQueue()->Wake();
}

std::intptr_t Dialog::DefaultProc(const Message& message) {
  if (message.message == kCloseMessage) {
    EndDialog(kResultCancel);
    return 0;
  }
  if (message.message == kCommandMessage &&
      (CommandId(message.wParam) == kResultOk || CommandId(message.wParam) == kResultCancel)) {
    EndDialog(CommandId(message.wParam));
    return 0;
  }
  return Window::DefaultProc(message);
}

MessageBoxQuestion::MessageBoxQuestion(WindowId owner, std::wstring text, std::wstring caption, unsigned style,
                                       std::shared_ptr<MessageQueue> asker)
    : m_owner(owner),
      m_text(std::move(text)),
      m_caption(std::move(caption)),
      m_style(style),
      m_asker(std::move(asker)) {}

void MessageBoxQuestion::Answer(int button) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_answer || m_withdrawn) {
      return;
    }
    m_answer = button;
  }
  m_asker->Wake();
}

std::optional<int> MessageBoxQuestion::GetAnswer() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_answer;
}

bool MessageBoxQuestion::IsWithdrawn() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_withdrawn;
}

void MessageBoxQuestion::Withdraw() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_answer) {
    m_withdrawn = true;
  }
}

int MessageBox(Desktop& desktop, WindowId owner, const std::wstring& text, const std::wstring& caption,
               unsigned style) {
  const std::shared_ptr<MessageQueue> queue = MessageQueue::ForCurrentThread();
  const auto question = std::make_shared<MessageBoxQuestion>(owner, text, caption, style, queue);
  desktop.GetUserAgent().Ask(question);
  if (queue->RunLoop([&question] { return question->GetAnswer().has_value(); })) {
    return *question->GetAnswer();
  }
  question->Withdraw();
  if (const std::optional<int> answer = question->GetAnswer()) {
    return *answer;  // answered just as the quit came
  }
  desktop.GetUserAgent().Withdraw(question);
  return kNoResult;
}

}  // namespace UiKit
