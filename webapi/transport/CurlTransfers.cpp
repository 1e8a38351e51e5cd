// The transport's requests on its thread: starting, cancelling and resuming transfers, the loop that drives
// them through libcurl's multi handle, and their end. Apart from Curl.cpp, which keeps the thread, the timers
// and the shared state: the request classes (RequestCurl.h, ReqHandler.h) are nested in Curl and include
// Curl.h, so Curl.cpp does not include them.
#include <algorithm>
#include <optional>

#include "platform/Apc.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/ReqHandler.h"
#include "webapi/transport/RequestCurl.h"

namespace HVXClient {

std::shared_ptr<Curl::RequestCurl> Curl::CreateRequest(const std::string& url) {
  auto request = std::make_shared<RequestCurl>(*this, nullptr);
  request->SetUrl(url);
  return request;
}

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
