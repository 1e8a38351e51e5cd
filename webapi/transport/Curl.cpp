/*
 * Drives libcurl from one transport thread, and provides the share and timers that go with it.
 * Other threads change the timer maps under the mutex and wake the thread, which computes its wait
 * from them and runs the due or cancelled actions itself. An action is told true when its time
 * elapsed and false when it was cancelled or the transport ended. When the loop ends, by failure
 * or by the stop flag, the remaining timers are ended too, so their owners are not left waiting.
 */
#include "webapi/transport/Curl.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/Apc.h"
#include "platform/Signals.h"

namespace HVXClient {

void EnsureCurlInitialised() {
  static std::once_flag once;
  // If the initialisation throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once, [] {
    const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    if (result != CURLE_OK) throw ExCurl(ExCurl::kInternal, result, ExCurl::kGlobalInit);
    std::atexit([] { curl_global_cleanup(); });
    Platform::IgnoreBrokenPipeSignal();
  });
}

// --- Share

Curl::Share::Share(bool shareDns, bool shareCookies) {
  EnsureCurlInitialised();
  m_handle = curl_share_init();
  if (m_handle == nullptr) throw ExCurl(ExCurl::kInternal, 0, ExCurl::kShareCreate);
  CURLSHcode result = CURLSHE_OK;
  // At most one kind is shared: with both arguments true, DNS is chosen and cookies stay apart.
  if (shareDns) {
    result = curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  } else if (shareCookies) {
    result = curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  if (result == CURLSHE_OK) result = curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &Share::Lock);
  if (result == CURLSHE_OK) result = curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
  if (result == CURLSHE_OK) result = curl_share_setopt(m_handle, CURLSHOPT_USERDATA, this);
  if (result != CURLSHE_OK) {
    // The destructor does not run when a constructor throws, so the handle is freed here.
    curl_share_cleanup(m_handle);
    throw ExCurl(ExCurl::kInternal, result, ExCurl::kShareOption);
  }
}

Curl::Share::~Share() { curl_share_cleanup(m_handle); }

void Curl::Share::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // Each kind of data has its own mutex, so transfers using different kinds do not block each
  // other.
  static_cast<Share*>(self)->m_locks[data].lock();
}

void Curl::Share::Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->m_locks[data].unlock(); }

// --- Curl

namespace {

CURLM* NewMulti() {
  EnsureCurlInitialised();
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw ExCurl(ExCurl::kInternal, 0, ExCurl::kMultiCreate);
  return multi;
}

}  // namespace

Curl::Curl(const Settings& settings)
    : m_settings(settings), m_requestLog(m_settings.GetRequestLog()), m_multi(NewMulti()) {
  try {
    // Started last, because the new thread uses the members at once, the multi handle among them.
    Start("hvx-transport");
  } catch (...) {
    curl_multi_cleanup(m_multi);
    throw;
  }
}

Curl::~Curl() {
  // The order matters: requests are aborted while the thread still runs and can end them. The flag
  // is set before the wake-up, so the woken thread sees it, and the multi handle is freed only
  // after the join, when nothing uses it any more.
  m_registry.AbortAll();
  m_stop = true;
  Wake();
  JoinThread();
  curl_multi_cleanup(m_multi);
}

std::unique_ptr<Common::OperationRegistry::Registration> Curl::Register(Common::Operation& operation) {
  return m_registry.Register(operation);
}

std::unique_ptr<ExCurl> Curl::GetFatalError() const {
  std::lock_guard lock(m_mutex);
  return m_fatalError ? std::make_unique<ExCurl>(*m_fatalError) : nullptr;
}

void Curl::Wake() { curl_multi_wakeup(m_multi); }

void Curl::Run() {
  const Platform::ThreadRole::Scope transportThread(m_transportThread);
  try {
    try {
      Platform::AlertableDescriptor();  // made here, so that a failure to make it is told as such
    } catch (const std::system_error& e) {
      throw ExCurl(ExCurl::kInternal, e.code().value(), ExCurl::kWakeDescriptor);
    }
    Loop();
  } catch (const ExCurl& e) {
    FailEverything(e);
  } catch (const std::exception& e) {
    FailEverything(ExCurl(ExCurl::kInternal, 0, ExCurl::kLoop, Common::CloneException(e)));
  }
  EndTimers();
}

void Curl::NoteRefusedProxy(const ExCurl& refusal) {
  std::lock_guard lock(m_mutex);
  m_refusedProxies.insert_or_assign(refusal.GetProxy(), refusal);
}

std::unique_ptr<ExCurl> Curl::FindRefusedProxy(const std::string& proxy) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_refusedProxies.find(proxy);
  return found == m_refusedProxies.end() ? nullptr : std::make_unique<ExCurl>(found->second);
}

Curl::TimerId Curl::StartTimer(std::chrono::milliseconds delay, TimerAction action) {
  // A negative delay counts as zero, so the timer is due at once.
  const auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
  TimerId id;
  bool earliest;
  {
    std::lock_guard lock(m_mutex);
    if (m_fatalError) m_fatalError->Rethrow();
    // Once the thread has ended its timers, nothing would run a new action, so it is refused.
    if (m_timersEnded) throw Common::ExAbort();
    id = ++m_lastTimerId;
    // The id in the key keeps timers with the same due time apart, and orders them by their start.
    const auto [position, inserted] = m_timers.emplace(TimerKey(due, id), std::move(action));
    m_timerDue.emplace(id, due);
    earliest = position == m_timers.begin();
  }
  // A later timer changes nothing: the thread already wakes for an earlier one.
  if (earliest) Wake();
  return id;
}

void Curl::CancelTimer(TimerId id) {
  {
    std::lock_guard lock(m_mutex);
    const auto due = m_timerDue.find(id);
    // An unknown id, or a timer already taken out to run, is ignored; in the second case its
    // action still gets true.
    if (due == m_timerDue.end()) return;
    auto timer = m_timers.find(TimerKey(due->second, id));
    // The action is not run here but handed to the transport thread, which calls it with false.
    m_cancelledTimers.push_back(std::move(timer->second));
    m_timers.erase(timer);
    m_timerDue.erase(due);
  }
  Wake();
}

int Curl::WaitMs() const {
  // With nothing in flight and no timer the thread has nothing to look at until work is queued, which wakes
  // it (Wake, or a call queued to it): it waits without a limit rather than waking every second for nothing.
  const int longest = m_active.empty() ? std::numeric_limits<int>::max() : m_settings.GetSocketWaitMs();
  std::lock_guard lock(m_mutex);
  if (!m_cancelledTimers.empty()) return 0;
  if (m_timers.empty()) return longest;
  const auto left = m_timers.begin()->first.first - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up: waking a little early would only make the thread wait again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // With a limit of 1000 ms, a timer due in 1.2 ms gives a wait of 2, and one due in 5 s gives
  // 1000, after which the wait is computed again.
  return static_cast<int>(std::min<std::int64_t>(ms, longest));
}

void Curl::RunTimers() {
  // Actions are collected under the lock and run after it is released, so they may start or cancel
  // timers themselves. One started here with no delay waits for the next round.
  std::vector<std::pair<TimerAction, bool>> ready;
  {
    std::lock_guard lock(m_mutex);
    for (TimerAction& action : m_cancelledTimers) ready.emplace_back(std::move(action), false);
    m_cancelledTimers.clear();
    const auto now = std::chrono::steady_clock::now();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
      auto timer = m_timers.begin();
      m_timerDue.erase(timer->first.second);
      ready.emplace_back(std::move(timer->second), true);
      m_timers.erase(timer);
    }
  }
  for (auto& [action, elapsed] : ready) {
    try {
      action(elapsed);
    } catch (const std::exception&) {
      // A timer's failure must not end the transport.
    }
  }
}

void Curl::EndTimers() {
  std::vector<TimerAction> ended;
  {
    std::lock_guard lock(m_mutex);
    // Set under the same lock that empties the lists, so no timer can slip in afterwards and be
    // forgotten.
    m_timersEnded = true;
    for (TimerAction& action : m_cancelledTimers) ended.push_back(std::move(action));
    for (auto& [key, action] : m_timers) ended.push_back(std::move(action));
    m_cancelledTimers.clear();
    m_timers.clear();
    m_timerDue.clear();
  }
  for (TimerAction& action : ended) {
    try {
      action(false);
    } catch (const std::exception&) {
      // As in RunTimers.
    }
  }
}

}  // namespace HVXClient
