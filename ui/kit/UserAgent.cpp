/*
 * Keeps the state of a message box question that the asking thread and the user agent share. The
 * question is settled once, by Answer, Close or Withdraw, whichever takes the lock first; later
 * calls change nothing. Answer and Close then wake the asker's queue. An agent that does not
 * override ShowMenu and Choose settles those questions at once with nothing picked.
 */
#include "ui/kit/UserAgent.h"

#include "ui/kit/MessageQueue.h"

namespace UiKit {

MessageBoxQuestion::MessageBoxQuestion(WindowId owner, std::wstring text, std::wstring caption, unsigned style,
                                       std::shared_ptr<MessageQueue> asker, std::optional<IconRecipe> windowIcon)
    : m_owner(owner),
      m_text(std::move(text)),
      m_caption(std::move(caption)),
      m_style(style),
      m_asker(std::move(asker)),
      m_windowIcon(std::move(windowIcon)) {}

void MessageBoxQuestion::Answer(int button) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_answer || m_withdrawn) {
      return;
    }
    m_answer = button;
  }
  // Woken after the lock is released, so the asking thread does not block on it in GetAnswer.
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

void MessageBoxQuestion::Close() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_answer || m_withdrawn) {
      return;
    }
    // Stored like a button's answer, so GetAnswer needs no special case.
    m_answer = MessageBoxCloseAnswer(m_style);
    m_closed = true;
  }
  m_asker->Wake();
}

bool MessageBoxQuestion::IsClosed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_closed;
}

void MessageBoxQuestion::Withdraw() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_answer) {
    m_withdrawn = true;
  }
}

int MessageBoxCloseAnswer(unsigned style) {
  switch (style & kBoxButtons) {
    case kBoxOk: return kResultOk;
    case kBoxYesNo: return kResultNo;
    default: return kResultCancel;
  }
}

void UserAgent::ShowMenu(const std::shared_ptr<PopupMenuQuestion>& question) { question->Answer(0); }

void UserAgent::Choose(const std::shared_ptr<ChooserQuestion>& question) { question->Cancel(); }

}  // namespace UiKit
