#include "shell/host/BrowseCommand.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/TextCodec.h"
#include "platform/ThreadName.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/host/BrowseSession.h"
#include "shell/host/SessionUi.h"

namespace Host {

namespace {

constexpr char kUsage[] = "usage: hvxshell browse [--answers FILE] [ADDRESS]\n";

// What the session's thread waits for: the lines that a reader thread reads, and the notices that the
// hub delivers on its own thread. Every member may be called from any thread.
class SessionInput final {
 public:
  struct Event {
    enum class Kind { Line, Notices, End, Interrupt };
    Kind kind = Kind::End;
    std::string line;
    std::vector<Com::ChangeNotice> notices;
  };

  void PushLine(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }
  void PushEnd() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  void PushNotice(const Com::ChangeNotice& notice) {
    std::lock_guard lock(m_mutex);
    m_notices.push_back(notice);
    m_changed.notify_all();
  }
  // The person gave the session up: no line is handed out any more.
  void PushInterrupt() {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    m_changed.notify_all();
  }

  // The interrupt, else the notices that came meanwhile, else the next line, else the end.
  Event Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_interrupted || !m_notices.empty() || !m_lines.empty() || m_ended; });
    Event event;
    if (m_interrupted) {
      event.kind = Event::Kind::Interrupt;
    } else if (!m_notices.empty()) {
      event.kind = Event::Kind::Notices;
      event.notices.swap(m_notices);
    } else if (!m_lines.empty()) {
      event.kind = Event::Kind::Line;
      event.line = std::move(m_lines.front());
      m_lines.pop_front();
    }
    return event;
  }
  // Takes the next line when it is a press of a progress dialog's Cancel ("cancel" or "c", any case);
  // leaves any other line for the session. Never waits.
  bool TakeCancelLine() {
    std::lock_guard lock(m_mutex);
    if (m_lines.empty()) {
      return false;
    }
    std::string word = m_lines.front();
    word.erase(0, word.find_first_not_of(" \t\r"));
    word.erase(word.find_last_not_of(" \t\r") + 1);
    for (char& c : word) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (word != "cancel" && word != "c") {
      return false;
    }
    m_lines.pop_front();
    return true;
  }
  // The next line, as the answer to a box; nothing at the end of input or once interrupted. Notices wait
  // for the session.
  std::optional<std::string> NextLine() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_interrupted || !m_lines.empty() || m_ended; });
    if (m_interrupted || m_lines.empty()) {
      return std::nullopt;
    }
    std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex.
  std::deque<std::string> m_lines;
  std::vector<Com::ChangeNotice> m_notices;
  bool m_ended = false;
  bool m_interrupted = false;
};

class InputAnswers final : public Com::AnswerSource {
 public:
  explicit InputAnswers(std::shared_ptr<SessionInput> input) : m_input(std::move(input)) {}
  std::optional<std::string> NextAnswer() override { return m_input->NextLine(); }
  bool Interactive() const override { return true; }
  bool TakeCancel() override { return m_input->TakeCancelLine(); }

 private:
  const std::shared_ptr<SessionInput> m_input;
};

class NoticeForwarder final : public Com::ChangeNoticeSink {
 public:
  explicit NoticeForwarder(std::shared_ptr<SessionInput> input) : m_input(std::move(input)) {}
  void OnChangeNotice(const Com::ChangeNotice& notice) override { m_input->PushNotice(notice); }

 private:
  const std::shared_ptr<SessionInput> m_input;
};

}  // namespace

int RunBrowseCommand(const std::vector<std::string>& arguments, Com::ShellRegistry& registry, std::istream& in,
                     std::ostream& out, std::ostream& err, bool prompt, std::optional<unsigned> terminalColumns,
                     SessionInterrupt* interrupt) {
  std::size_t next = 1;
  std::shared_ptr<Com::AnswerSource> answers;
  if (next < arguments.size() && arguments[next] == "--answers") {
    if (next + 1 >= arguments.size()) {
      err << kUsage;
      return 2;
    }
    try {
      answers = Com::ScriptAnswers::FromFile(arguments[next + 1]);
    } catch (const std::runtime_error& error) {
      err << "hvxshell: cannot read the answers " << arguments[next + 1] << ": " << error.what() << "\n";
      return 2;
    }
    next += 2;
  }
  std::optional<std::wstring> address;
  if (next < arguments.size()) {
    address = Platform::FileNameFromBytes(arguments[next++]);
  }
  if (next < arguments.size()) {
    err << kUsage;
    return 2;
  }

  auto input = std::make_shared<SessionInput>();
  Com::ShellSite& site = Com::Site();
  site.Notices().InstallSink(std::make_shared<NoticeForwarder>(input));
  const auto terminalUi =
      std::make_shared<Com::TerminalUi>(&out, answers ? answers : std::make_shared<InputAnswers>(input));
  site.InstallUi(std::make_shared<SessionUi>(terminalUi, out));
  // Ctrl-C: what the command started is cancelled (its progress dialog's Cancel pressed, a file being
  // written given up), no question waits for its answer, and the session ends after the command.
  std::atomic<bool> interrupted{false};
  if (interrupt != nullptr) {
    interrupt->Listen([&interrupted, &terminalUi, &input] {
      interrupted.store(true);
      terminalUi->Interrupt();
      input->PushInterrupt();
    });
  }
  std::thread reader([&in, input] {
    Platform::SetCurrentThreadName("input");
    for (std::string line; std::getline(in, line);) {
      input->PushLine(line);
    }
    input->PushEnd();
  });

  bool failed = false;
  bool transferCancelled = false;
  {
    BrowseSession session(registry, out, err, terminalColumns, [&interrupted] { return interrupted.load(); });
    if (address) {
      failed = !session.Execute({L"cd", *address});
    }
    for (;;) {
      if (prompt && !interrupted.load()) {
        out << session.Prompt() << std::flush;
      }
      SessionInput::Event event = input->Next();
      if (event.kind == SessionInput::Event::Kind::End || event.kind == SessionInput::Event::Kind::Interrupt) {
        break;
      }
      if (event.kind == SessionInput::Event::Kind::Notices) {
        session.OnNotices(event.notices);
      } else if (!session.ExecuteLine(event.line)) {
        failed = true;
      }
    }
    transferCancelled = session.TransferCancelled();
  }
  if (interrupt != nullptr) {
    interrupt->Listen(nullptr);
  }
  if (interrupted.load()) {
    // The reader may wait for a line that never comes (a terminal): it ends with the process.
    reader.detach();
  } else {
    reader.join();  // it has read to the end
  }
  site.Notices().InstallSink(nullptr);
  site.InstallUi(nullptr);
  if (interrupted.load()) {
    out << std::flush;
    err << (transferCancelled ? "hvxshell: interrupted: the transfer is cancelled\n" : "hvxshell: interrupted\n")
        << std::flush;
    return kInterruptedStatus;
  }
  return failed ? 1 : 0;
}

}  // namespace Host
