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
  // The box's title bar shows the program's icon, as its windows' do, also without an owner (a box of the
  // program's start).
  const Resources& resources = desktop.GetResources();
  std::optional<IconRecipe> windowIcon;
  if (resources.HasIcon(resources.ApplicationIcon())) {
    windowIcon = resources.GetIcon(resources.ApplicationIcon());
  }
  const auto question = std::make_shared<MessageBoxQuestion>(owner, text, caption, style, queue, std::move(windowIcon));
  if (!desktop.AddOpenBox(question)) {
    return MessageBoxCloseAnswer(style);
  }
  // Leaving the box is the last use of the desktop, however the box ends: a desktop that ends waits for
  // it, and not a moment longer.
  struct LeaveOnReturn {
    Desktop& desktop;
    const MessageBoxQuestion* box;
    ~LeaveOnReturn() { desktop.RemoveOpenBox(box); }
  } const leaving{desktop, question.get()};
  desktop.GetUserAgent().Ask(question);
  const bool answered = queue->RunLoop([&question] { return question->GetAnswer().has_value(); });
  if (!answered) {
    question->Withdraw();  // an answer that comes just as the quit came still counts
  }
  const std::optional<int> answer = question->GetAnswer();
  if (!answer || question->IsClosed()) {
    desktop.GetUserAgent().Withdraw(question);  // the person never answered: the box is still shown
  }
  return answer.value_or(kNoResult);
}

}  // namespace UiKit
