#include "ui/kit/MessageBox.h"

#include <memory>
#include <optional>

#include "ui/kit/Desktop.h"
#include "ui/kit/MessageQueue.h"
#include "ui/kit/UserAgent.h"

namespace UiKit {

int MessageBox(Desktop& desktop, WindowId owner, const std::wstring& text, const std::wstring& caption,
               unsigned style) {
  const std::shared_ptr<MessageQueue> queue = MessageQueue::ForCurrentThread();
  const auto question = std::make_shared<MessageBoxQuestion>(owner, text, caption, style, queue);
  if (!desktop.AddOpenBox(question)) {
    return MessageBoxCloseAnswer(style);
  }
  desktop.GetUserAgent().Ask(question);
  const bool answered = queue->RunLoop([&question] { return question->GetAnswer().has_value(); });
  desktop.RemoveOpenBox(question.get());
  if (answered) {
    if (question->IsClosed()) {
      desktop.GetUserAgent().Withdraw(question);  // the person never answered: the box is still shown
    }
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
