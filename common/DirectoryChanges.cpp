#include "common/DirectoryChanges.h"

#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

#include "common/DirectoryChangeCollector.h"
#include "common/LogText.h"
#include "common/Threadable.h"
#include "platform/Apc.h"
#include "platform/DirectoryWatch.h"
#include "platform/SystemError.h"
#include "platform/ThreadPriority.h"

namespace Common {

// Owns the watcher thread. The thread alone issues reads and receives their completions (inside its
// alertable wait on the stop event); the collector carries the notifications to the owner.
class DirectoryChangesImpl final : public Threadable {
 public:
  DirectoryChangesImpl(const std::wstring& folder, DirectoryChanges::NotifyHandler* handler, bool reportOverflow,
                       DWORD filter, std::vector<std::wstring> unwatchedNames)
      : m_handler(handler),
        m_filter(filter & 0x7F),
        m_folder(folder),
        m_unwatchedNames(std::move(unwatchedNames)),
        m_collector(reportOverflow) {}

  ~DirectoryChangesImpl() override { Stop(); }

  // Opens the folder, starts the watcher and returns once its first read is issued. Throws ExDirectoryChanges.
  void Start() {
    DWORD error = 0;
    m_directory = Platform::OpenDirectoryWatch(m_folder, m_filter, error, m_unwatchedNames);
    if (!m_directory) {
      throw ExDirectoryChanges(ExDirectoryChanges::OpenFailed, error);
    }
    try {
      m_stopEvent = std::make_unique<Platform::Event>(true, false);
      m_readGate = std::make_unique<Platform::Event>(true, true);
      m_startedEvent = std::make_unique<Platform::Event>(true, false);
    } catch (const std::system_error& e) {
      throw ExDirectoryChanges(ExDirectoryChanges::EventFailed, Platform::Win32ErrorFromErrno(e.code().value()));
    }
    Threadable::Start("hvx-dirwatch");
    if (m_startedEvent->Wait(Platform::kInfinite, false) == Platform::kWaitFailed) {
      DWORD waitError = Platform::LastWaitError();
      Stop();
      throw ExDirectoryChanges(ExDirectoryChanges::StartWaitFailed, waitError);
    }
    if (m_collector.HasFailed()) {
      Stop();
      throw ExDirectoryChanges(ExDirectoryChanges::FailedBeforeStart, m_lastError.load());
    }
  }

  // Ends the watcher and waits for its thread (which includes a cancelled read's completion). Owner's thread;
  // idempotent.
  void Stop() {
    if (!HasThread()) {
      return;
    }
    m_stopRequested = true;
    m_stopEvent->Set();
    JoinThread();
  }

  void GetChanges(std::vector<DirectoryChanges::Notification>& changes) {
    if (m_collector.HasFailed()) {
      m_handler->OnChanges();  // an owner that polls is told again
    }
    m_collector.TakeChanges(changes);
  }

  void SetLog(std::shared_ptr<ILogText> log) {
    if (!log) {
      m_collector.SetTraceSink(nullptr);
      return;
    }
    m_collector.SetTraceSink([log](const DateTime& time, const std::wstring& text) {
      try {
        LogLineAt(log, time, text);
      } catch (const std::exception&) {
        // A trace line that cannot be written (a time the calendar cannot show) must not end watching.
      }
    });
  }

  void Run() override {
    // A refused priority only makes overflows likelier, which the owner handles by rescanning.
    Platform::RaiseCurrentThreadPriority();
    while (ReadCycle()) {
    }
    if (m_readPending) {
      m_directory->CancelIo();
      while (m_readPending) {
        Platform::SleepEx(Platform::kInfinite, true);
      }
    }
    m_handler->OnChanges();
    SignalStarted();
  }

 private:
  bool ReadCycle() {
    m_readGate->Wait(Platform::kInfinite, false);
    DWORD error = 0;
    if (!m_directory->ReadChanges(
            [this](DWORD readError, std::vector<Platform::DirectoryChangeRecord>&& records) {
              OnReadCompleted(readError, std::move(records));
            },
            error)) {
      m_lastError = error;
      m_records.clear();
    } else {
      m_readPending = true;
      // A read that ends at once (a watch that lost changes from the start) is judged before the owner is
      // told that watching has begun, so such a start fails the same way every time.
      Platform::SleepEx(0, true);
      if (m_readPending) {
        SignalStarted();
      }
      while (m_readPending && !m_stopRequested) {
        if (m_stopEvent->Wait(Platform::kInfinite, true) == Platform::kWaitFailed) {
          m_lastError = Platform::LastWaitError();
          m_collector.MarkFailed();
          return false;
        }
      }
      if (m_stopRequested) {
        return false;
      }
    }
    if (!m_collector.IsReadUsable(m_lastError, m_records.size())) {
      m_collector.MarkFailed();
      return false;
    }
    m_collector.AddBatch(m_lastError, m_records);
    SignalStarted();
    m_handler->OnChanges();
    return true;
  }

  // The read's completion, on the watcher thread inside its alertable wait.
  void OnReadCompleted(DWORD error, std::vector<Platform::DirectoryChangeRecord>&& records) {
    m_lastError = error;
    m_records = std::move(records);
    m_readPending = false;
    m_readGate->Set();
  }

  void SignalStarted() {
    if (!m_startSignalled) {
      m_startSignalled = true;
      m_startedEvent->Set();
    }
  }

  // Constant after construction.
  DirectoryChanges::NotifyHandler* const m_handler;
  const DWORD m_filter;
  const std::wstring m_folder;
  const std::vector<std::wstring> m_unwatchedNames;
  // Made by Start before the thread runs; destroyed after it ended.
  std::unique_ptr<Platform::DirectoryWatch> m_directory;
  std::unique_ptr<Platform::Event> m_stopEvent;
  std::unique_ptr<Platform::Event> m_readGate;
  std::unique_ptr<Platform::Event> m_startedEvent;

  // Own synchronization.
  std::atomic<bool> m_stopRequested{false};
  std::atomic<DWORD> m_lastError{0};  // read by Start after the watcher failed early
  DirectoryChangeCollector m_collector;

  // Watcher thread only.
  bool m_readPending = false;
  bool m_startSignalled = false;
  std::vector<Platform::DirectoryChangeRecord> m_records;
};

DirectoryChanges::DirectoryChanges(const std::wstring& folder, NotifyHandler* handler, bool reportOverflow,
                                   DWORD filter, bool denyDelete, std::vector<std::wstring> unwatchedNames)
    : m_impl(
          std::make_shared<DirectoryChangesImpl>(folder, handler, reportOverflow, filter, std::move(unwatchedNames))) {
  // denyDelete has no stand-in: a watched folder cannot be protected from deletion here (see the header).
  m_impl->Start();
}

DirectoryChanges::~DirectoryChanges() { m_impl->Stop(); }

void DirectoryChanges::GetChanges(std::vector<Notification>& changes) { m_impl->GetChanges(changes); }

void DirectoryChanges::SetLog(std::shared_ptr<ILogText> log) { m_impl->SetLog(std::move(log)); }

}  // namespace Common
