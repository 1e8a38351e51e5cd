#include "webapi/transport/Curl.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/Apc.h"
#include "platform/Signals.h"
#include "webapi/transport/ReqHandler.h"
#include "webapi/transport/RequestCurl.h"

namespace HVXClient {

void EnsureCurlInitialised() {
  static std::once_flag once;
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
  if (shareDns) {
    result = curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  } else if (shareCookies) {
    result = curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  if (result == CURLSHE_OK) result = curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &Share::Lock);
  if (result == CURLSHE_OK) result = curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
  if (result == CURLSHE_OK) result = curl_share_setopt(m_handle, CURLSHOPT_USERDATA, this);
  if (result != CURLSHE_OK) {
    curl_share_cleanup(m_handle);
    throw ExCurl(ExCurl::kInternal, result, ExCurl::kShareOption);
  }
}

Curl::Share::~Share() { curl_share_cleanup(m_handle); }

void Curl::Share::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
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
    Start("hvx-transport");
  } catch (...) {
    curl_multi_cleanup(m_multi);
    throw;
  }
}

Curl::~Curl() {
  m_registry.AbortAll();
  m_stop = true;
  Wake();
  JoinThread();
  curl_multi_cleanup(m_multi);
}

std::shared_ptr<Curl::RequestCurl> Curl::CreateRequest(const std::string& url) {
  auto request = std::make_shared<RequestCurl>(*this, nullptr);
  request->SetUrl(url);
  return request;
}

std::unique_ptr<Common::OperationRegistry::Registration> Curl::Register(Common::Operation& operation) {
  return m_registry.Register(operation);
}

std::unique_ptr<ExCurl> Curl::GetFatalError() const {
  std::lock_guard lock(m_mutex);
  return m_fatalError ? std::make_unique<ExCurl>(*m_fatalError) : nullptr;
}

void Curl::Wake() { curl_multi_wakeup(m_multi); }

bool Curl::StartRequest(RequestCurl& request, const std::shared_ptr<Common::Completion>& completion) {
  auto handler = std::make_shared<ReqHandler>(*this, request, completion);
  // Ends the request inside Begin.
  auto endNow = [&](const ExCurl* failure) {
    if (failure != nullptr) {
      handler->Fail(*failure);
    } else {
      handler->MarkAborted();
    }
    handler->Release();
    return true;
  };
  if (std::unique_ptr<ExCurl> fatal = GetFatalError()) return endNow(fatal.get());
  try {
    handler->Prepare();
  } catch (const ExCurl& e) {
    return endNow(&e);
  } catch (const Common::Exception& e) {
    const ExCurl failure(ExCurl::kOption, 0, 0, Common::CloneException(e));
    return endNow(&failure);
  }
  bool wake = true;
  {
    std::lock_guard lock(m_mutex);
    if (!m_closed) {
      handler->ReportElsewhere();
      if (request.m_abortRequested) {
        // An abort that came while the request was being prepared found nothing queued: honour it here.
        m_cancelQueue.push_back(handler);
      } else {
        // A start queue that already holds requests needs no wake-up: the thread takes them all while it
        // is below the limit, and at the limit the next transfer to end makes it look again.
        wake = m_startQueue.empty();
        m_startQueue.push_back(handler);
      }
      handler.reset();
    }
  }
  if (handler) {
    const std::unique_ptr<ExCurl> fatal = GetFatalError();
    return endNow(fatal.get());
  }
  if (wake) Wake();
  return false;
}

void Curl::CancelRequest(RequestCurl& request) {
  {
    std::lock_guard lock(m_mutex);
    auto queued = std::find_if(m_startQueue.begin(), m_startQueue.end(),
                               [&](const auto& handler) { return &handler->GetRequest() == &request; });
    if (queued != m_startQueue.end()) {
      m_cancelQueue.push_back(std::move(*queued));
      m_startQueue.erase(queued);
    } else {
      m_removeQueue.push_back(&request);
    }
  }
  Wake();
}

void Curl::RemoveRequest(const void* identity) {
  {
    std::lock_guard lock(m_mutex);
    m_removeQueue.push_back(identity);
  }
  Wake();
}

void Curl::ResumeLater(ReqHandler& handler, int bits) {
  {
    std::lock_guard lock(m_mutex);
    handler.ResumeBits() |= bits;
  }
  Wake();
}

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

void Curl::Loop() {
  bool wait = true;
  for (;;) {
    if (wait) Wait();
    wait = true;
    if (m_stop) return;
    ResumePaused();
    UpdateQueues();
    RunTimers();
    const CURLMcode connects = curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long{m_settings.GetMaxConnections()});
    if (connects != CURLM_OK) throw ExCurl(ExCurl::kInternal, connects, ExCurl::kMaxConnects);
    int running = 0;
    CURLMcode performed;
    {
      const InsideCurl inside(*this);
      performed = curl_multi_perform(m_multi, &running);
    }
    if (performed == CURLM_CALL_MULTI_PERFORM) {
      wait = false;
    } else if (performed != CURLM_OK) {
      throw ExCurl(ExCurl::kInternal, performed, ExCurl::kMultiPerform);
    }
    // Ended transfers free places for queued requests: start them before waiting again.
    if (static_cast<std::size_t>(running) < m_active.size() && ReadMessages()) wait = false;
  }
}

void Curl::Wait() {
  curl_waitfd extra{};
  // Asked before each wait: the descriptor then also tells of completions this thread queued itself.
  extra.fd = Platform::AlertableDescriptor();
  extra.events = CURL_WAIT_POLLIN;
  int ready = 0;
  const CURLMcode result = curl_multi_poll(m_multi, &extra, 1, WaitMs(), &ready);
  if (result != CURLM_OK) throw ExCurl(ExCurl::kInternal, result, ExCurl::kPoll);
  // Calls queued to this thread and completion routines of its overlapped I/O wait for it.
  if (extra.revents & CURL_WAIT_POLLIN) Platform::SleepEx(0, true);
}

void Curl::ResumePaused() {
  for (const auto& [identity, handler] : m_active) {
    int bits;
    std::exception_ptr failure;
    {
      std::lock_guard lock(m_mutex);
      bits = std::exchange(handler->ResumeBits(), 0);
      failure = std::exchange(handler->LateFailure(), nullptr);
    }
    if (failure) {
      handler->FailLate(failure);
    } else if (bits != 0) {
      handler->Unpause(bits);
    }
  }
}

void Curl::UpdateQueues() {
  std::deque<std::shared_ptr<ReqHandler>> cancelled;
  std::deque<const void*> removed;
  {
    std::lock_guard lock(m_mutex);
    cancelled.swap(m_cancelQueue);
    removed.swap(m_removeQueue);
  }
  for (const auto& handler : cancelled) {
    handler->MarkAborted();
    handler->Release();
  }
  for (const void* identity : removed) {
    auto found = m_active.find(identity);
    if (found == m_active.end()) continue;
    std::shared_ptr<ReqHandler> handler = std::move(found->second);
    m_active.erase(found);
    if (!handler->HasEnded()) handler->MarkAborted();
    handler->Release();
  }
  // Up to one more than the limit run at once: a transfer starts while at most the limit are active.
  while (m_active.size() <= static_cast<std::size_t>(m_settings.GetActiveTransferLimit())) {
    std::shared_ptr<ReqHandler> handler;
    {
      std::lock_guard lock(m_mutex);
      if (m_startQueue.empty()) break;
      handler = std::move(m_startQueue.front());
      m_startQueue.pop_front();
    }
    try {
      handler->AddTo(m_multi);
      m_active.emplace(handler->Identity(), handler);
    } catch (const ExCurl& e) {
      handler->Fail(e);
      handler->Release();
    }
  }
}

bool Curl::ReadMessages() {
  bool ended = false;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* privateData = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
    auto* done = static_cast<ReqHandler*>(privateData);
    auto found = m_active.find(done->Identity());
    if (found == m_active.end()) continue;
    std::shared_ptr<ReqHandler> handler = std::move(found->second);
    m_active.erase(found);
    const CURLcode result = message->data.result;
    if (!handler->HasEnded()) {
      if (std::optional<ExCurl> refusal = handler->ProxyRefusal()) {
        NoteRefusedProxy(*refusal);
        handler->Fail(*refusal);
      } else if (result != CURLE_OK) {
        handler->Fail(handler->TransferFailure(result));
      } else {
        handler->Finish();
      }
    }
    handler->Release();
    ended = true;
  }
  return ended;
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
  const auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
  TimerId id;
  bool earliest;
  {
    std::lock_guard lock(m_mutex);
    if (m_fatalError) m_fatalError->Rethrow();
    if (m_timersEnded) throw Common::ExAbort();
    id = ++m_lastTimerId;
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
    if (due == m_timerDue.end()) return;
    auto timer = m_timers.find(TimerKey(due->second, id));
    m_cancelledTimers.push_back(std::move(timer->second));
    m_timers.erase(timer);
    m_timerDue.erase(due);
  }
  Wake();
}

int Curl::WaitMs() const {
  const int longest = m_settings.GetSocketWaitMs();
  std::lock_guard lock(m_mutex);
  if (!m_cancelledTimers.empty()) return 0;
  if (m_timers.empty()) return longest;
  const auto left = m_timers.begin()->first.first - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up: waking a little early would only make the thread wait again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, longest));
}

void Curl::RunTimers() {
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

void Curl::FailEverything(const ExCurl& failure) {
  std::deque<std::shared_ptr<ReqHandler>> queued, cancelled;
  {
    std::lock_guard lock(m_mutex);
    m_fatalError = std::make_unique<ExCurl>(failure);
    m_closed = true;
    queued.swap(m_startQueue);
    cancelled.swap(m_cancelQueue);
    m_removeQueue.clear();
  }
  for (const auto& handler : cancelled) {
    handler->MarkAborted();
    handler->Release();
  }
  for (const auto& handler : queued) {
    handler->Fail(failure);
    handler->Release();
  }
  std::map<const void*, std::shared_ptr<ReqHandler>> active;
  active.swap(m_active);
  for (const auto& [identity, handler] : active) {
    handler->Fail(failure);
    handler->Release();
  }
}

}  // namespace HVXClient
