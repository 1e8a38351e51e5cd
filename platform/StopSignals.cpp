/*
 * Turns stop signals into calls of a callback on an ordinary thread. The handler writes a byte to
 * the wake pipe, whose descriptor it finds in a global, and the watcher polls that pipe beside a
 * second one that tells it to end. The previous signal actions are also global, which is why two
 * watchers cannot live at once.
 */
#include "platform/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/ThreadName.h"

namespace Platform {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe the handler writes to; -1 while no watcher lives.
std::atomic<int> g_wakeFd{-1};
std::array<struct sigaction, kStopSignals.size()> g_previous{};

extern "C" void OnStopSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int savedErrno = errno;
  const int fd = g_wakeFd.load();
  if (fd >= 0) {
    const char byte = 's';
    // A full pipe already holds a wake-up: losing this one changes nothing.
    (void)!::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  if (CreatePipe(readEnd, writeEnd, true) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop, std::function<void()> onWatcherStart)
    : m_onStop(std::move(onStop)) {
  MakePipe(m_wakeRead, m_wakeWrite);
  MakePipe(m_endRead, m_endWrite);
  m_watcher = std::thread([this, onWatcherStart = std::move(onWatcherStart)] { Watch(onWatcherStart); });
  // Published before the handlers are installed, so the first signal finds the pipe. It follows
  // the thread's start, so a throw above leaves the signals untouched.
  g_wakeFd = m_wakeWrite.Get();
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &action, &g_previous[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
  }
  g_wakeFd = -1;
  (void)!::write(m_endWrite.Get(), "e", 1);
  m_watcher.join();
}

void StopSignals::Watch(const std::function<void()>& onWatcherStart) {
  if (onWatcherStart) {
    onWatcherStart();
  }
  SetCurrentThreadName("stop-signals");
  for (;;) {
    pollfd fds[2] = {{m_wakeRead.Get(), POLLIN, 0}, {m_endRead.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      continue;  // EINTR: the handler ran on this thread
    }
    // The end pipe is looked at first: when both are ready, the watcher leaves without another
    // stop call.
    if (fds[1].revents != 0) {
      return;
    }
    char drained[64];
    // Emptied before the call, so several waiting signals make one call, and a signal during it
    // leaves a new byte for the next poll.
    while (::read(m_wakeRead.Get(), drained, sizeof drained) > 0) {
    }
    m_onStop();
  }
}

}  // namespace Platform
