#pragma once
// Asynchronous response targets and body streams in memory whose runs complete where a test chooses: in
// Begin (mode 0), later on the thread that began them (mode 1, a call queued to it from a worker), or later
// on a worker thread (mode 2); after a delay, or only when aborted. They count what they saw, so a test
// can tell that a byte was written once and that nothing arrived after an abort. Test code.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/AsyncIo.h"
#include "common/Exception.h"
#include "platform/Apc.h"

namespace HVXClientTest {

enum class Completes { InBegin, OnBeginningThread, OnWorker };

inline const char* NameOf(Completes where) {
  switch (where) {
    case Completes::InBegin: return "InBegin";
    case Completes::OnBeginningThread: return "OnBeginningThread";
    case Completes::OnWorker: return "OnWorker";
  }
  return "?";
}

// Runs the completions of one double's runs, one run at a time. `land` does the run's work (it is told
// whether the run was aborted) just before its completion is delivered.
class DeferredRuns {
 public:
  // `delay` of nullopt: a run waits until it is aborted.
  DeferredRuns(Completes where, std::optional<std::chrono::milliseconds> delay)
      : m_where(where), m_delay(delay), m_worker([this] { Work(); }) {}
  ~DeferredRuns() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
  }
  DeferredRuns(const DeferredRuns&) = delete;
  DeferredRuns& operator=(const DeferredRuns&) = delete;

  bool Run(Common::Operation& operation, std::shared_ptr<Common::Completion> completion,
           std::function<void(bool aborted)> land) {
    ++m_runs;
    if (m_where == Completes::InBegin) {
      land(false);
      completion->OnComplete(&operation, Common::kCompletedInBegin);
      return true;
    }
    m_aborted = false;
    m_pending = true;
    const Platform::ThreadHandle beginner = Platform::CurrentThread();
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back([this, &operation, completion, land, beginner] {
        const auto finish = [this, &operation, completion, land](int mode) {
          land(m_aborted);
          m_pending = false;
          completion->OnComplete(&operation, mode);
        };
        if (m_where == Completes::OnWorker) {
          finish(Common::kCompletedElsewhere);
        } else {
          Platform::QueueApc(beginner, [finish] { finish(Common::kCompletedByApc); });
        }
      });
    }
    m_changed.notify_all();
    return false;
  }

  void Abort() {
    if (!m_pending) return;
    {
      std::lock_guard lock(m_mutex);
      m_aborted = true;
    }
    m_changed.notify_all();
  }

  bool Pending() const { return m_pending; }
  int Runs() const { return m_runs; }

 private:
  void Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
      if (m_stop) return;
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      const auto cut = [&] { return m_stop || m_aborted.load(); };
      if (m_delay) {
        m_changed.wait_for(lock, *m_delay, cut);
      } else {
        m_changed.wait(lock, cut);
      }
      if (m_stop) return;
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const Completes m_where;
  const std::optional<std::chrono::milliseconds> m_delay;
  std::atomic<bool> m_pending{false};
  std::atomic<bool> m_aborted{false};
  std::atomic<int> m_runs{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
  bool m_stop = false;                       // guarded by m_mutex
  std::thread m_worker;
};

// What the doubles below share: runs through DeferredRuns, End reporting the run's abort or failure, and
// counts. `Base` is the operation interface; Land does a run's work. Destroy a double only when no run
// is pending.
template <class Base>
class AsyncDouble : public Base {
 public:
  AsyncDouble(Completes where, std::optional<std::chrono::milliseconds> delay) : m_runs(where, delay) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    if (m_abortSeen) ++m_begunAfterAbort;
    return m_runs.Run(*this, completion, [this](bool aborted) {
      m_abortedRun = aborted;
      m_failure = nullptr;
      if (!aborted) Land();
    });
  }
  void End() override {
    if (m_abortedRun) throw Common::ExAbort();
    if (m_failure) std::rethrow_exception(m_failure);
  }
  void Abort() noexcept override {
    if (!m_runs.Pending()) return;
    m_abortSeen = true;
    m_runs.Abort();
  }
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return Common::Progress(); }
  std::wstring GetDescription() const override { return std::wstring(); }

  // The run that would go beyond `bytes` fails instead: the target's with std::runtime_error "disk full",
  // the stream's with "unreadable".
  void FailBeyond(std::size_t bytes) { m_failBeyond = bytes; }
  int Runs() const { return m_runs.Runs(); }
  // Runs begun after an abort reached a pending run.
  int BegunAfterAbort() const { return m_begunAfterAbort; }
  bool Pending() const { return m_runs.Pending(); }

 protected:
  // A run that was not aborted: its bytes land, or it fails through Fail.
  virtual void Land() = 0;
  void Fail(const char* text) { m_failure = std::make_exception_ptr(std::runtime_error(text)); }
  std::size_t FailsBeyond() const { return m_failBeyond; }

 private:
  std::size_t m_failBeyond = SIZE_MAX;
  std::atomic<bool> m_abortedRun{false};
  std::atomic<bool> m_abortSeen{false};
  std::atomic<int> m_begunAfterAbort{0};
  std::exception_ptr m_failure;
  DeferredRuns m_runs;
};

// An asynchronous target in memory: a run's bytes land when it completes. `Base` is Common::AsyncWrite
// or Common::ResettableAsyncWrite.
template <class Base>
class MemoryTargetOf : public AsyncDouble<Base> {
 public:
  MemoryTargetOf(Completes where, std::optional<std::chrono::milliseconds> delay, std::string initial = "")
      : AsyncDouble<Base>(where, delay), m_bytes(std::move(initial)) {}

  void SetBuffer(const void* buffer, std::uint32_t size) override {
    m_buffer = static_cast<const char*>(buffer);
    m_size = size;
  }
  std::int64_t GetOffset() const override {
    std::lock_guard lock(m_mutex);
    return static_cast<std::int64_t>(m_bytes.size());
  }
  std::string Bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
  }

 protected:
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_bytes.clear();
  }

 private:
  void Land() override {
    std::lock_guard lock(m_mutex);
    if (m_bytes.size() + m_size > this->FailsBeyond()) return this->Fail("disk full");
    m_bytes.append(m_buffer, m_size);
  }

  mutable std::mutex m_mutex;
  std::string m_bytes;  // guarded by m_mutex
  const char* m_buffer = nullptr;
  std::uint32_t m_size = 0;
};

using MemoryTarget = MemoryTargetOf<Common::AsyncWrite>;

class ResettableMemoryTarget final : public MemoryTargetOf<Common::ResettableAsyncWrite> {
 public:
  using MemoryTargetOf::MemoryTargetOf;
  void Reset() override { Clear(); }
};

// An asynchronous body in memory: each run reads at most `piece` bytes (a short read when it asks for
// more), the bytes taken when the run completes.
class MemoryStream final : public AsyncDouble<Common::AsyncRead> {
 public:
  MemoryStream(std::string bytes, std::size_t piece, Completes where, std::optional<std::chrono::milliseconds> delay)
      : AsyncDouble(where, delay), m_bytes(std::move(bytes)), m_piece(piece) {}

  void SetBuffer(void* buffer, std::uint32_t size) override {
    m_buffer = static_cast<char*>(buffer);
    m_size = size;
  }
  std::uint32_t GetBytesRead() const override { return m_read; }
  void SetOffset(std::int64_t offset) override { m_offset = static_cast<std::size_t>(offset); }

 private:
  void Land() override {
    m_read = 0;
    const std::size_t count = std::min({static_cast<std::size_t>(m_size), m_piece, m_bytes.size() - m_offset});
    if (m_offset + count > FailsBeyond()) return Fail("unreadable");
    std::memcpy(m_buffer, m_bytes.data() + m_offset, count);
    m_offset += count;
    m_read = static_cast<std::uint32_t>(count);
  }

  const std::string m_bytes;
  const std::size_t m_piece;
  std::size_t m_offset = 0;
  char* m_buffer = nullptr;
  std::uint32_t m_size = 0;
  std::uint32_t m_read = 0;
};

}  // namespace HVXClientTest
