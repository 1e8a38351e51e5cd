#include "webapi/transport/RequestCurl.h"

#include <stdexcept>

namespace HVXClient {

Curl::RequestCurl::RequestCurl(Curl& transport, std::shared_ptr<Share> share)
    : m_transport(transport), m_share(std::move(share)), m_registration(transport.Register(*this)) {}

Curl::RequestCurl::~RequestCurl() {
  // Begun and not ended: the transfer still uses this object. The guard's destructor then waits.
  if (m_begun && !m_beginGuard.IsCompleted()) Abort();
}

void Curl::RequestCurl::AddFormField(const std::string& name, const std::string& value) {
  m_formFields.emplace_back(name, value);
  m_hasForm = true;
}

void Curl::RequestCurl::AddPart(const MethodData::FilePart& part) {
  m_parts.push_back(part);
  m_hasForm = true;
}

void Curl::RequestCurl::SetBodySource(std::shared_ptr<Common::IReadWithSize> source, std::int64_t size) {
  m_bodySource = std::move(source);
  m_bodyStream.reset();
  m_bodySize = size;
}

void Curl::RequestCurl::SetBodyStream(std::shared_ptr<Common::AsyncRead> stream, std::int64_t size) {
  m_bodyStream = std::move(stream);
  m_bodySource.reset();
  m_bodySize = size;
}

void Curl::RequestCurl::SetResponseTarget(std::shared_ptr<Common::AsyncWrite> target, bool resume) {
  if (!resume && target && target->GetOffset() > 0) throw std::runtime_error("Cannot append data without resume");
  m_responseTarget = std::move(target);
  m_responseWriter.reset();
  m_resume = resume;
}

void Curl::RequestCurl::SetResponseWriter(std::shared_ptr<Common::IWrite> writer, bool resume) {
  if (!resume && writer && writer->GetPosition() > 0) throw std::runtime_error("Cannot append data without resume");
  m_responseWriter = std::move(writer);
  m_responseTarget.reset();
  m_resume = resume;
}

void Curl::RequestCurl::SetExpectedPayload(const MethodData& data) {
  if (data.GetParts().empty()) {
    m_expectedPayload = data.GetBodySize();
    return;
  }
  std::int64_t sum = 0;
  for (const MethodData::FilePart& part : data.GetParts()) {
    if (part.data) sum += static_cast<std::int64_t>(part.data->size());
  }
  m_expectedPayload = sum;
}

bool Curl::RequestCurl::Begin(const std::shared_ptr<Common::Completion>& completion) {
  m_beginGuard.Begin();
  m_begun = true;
  return m_transport.StartRequest(*this, completion);
}

void Curl::RequestCurl::End() {
  if (m_aborted) throw Common::ExAbort();
  if (m_error) m_error->Rethrow();
  if (std::unique_ptr<ExCurl> fatal = m_transport.GetFatalError()) fatal->Rethrow();
}

void Curl::RequestCurl::Abort() noexcept {
  // Seen by a preparation still running on the beginning thread, which then queues the request as
  // cancelled.
  m_abortRequested = true;
  if (!m_begun || m_beginGuard.IsCompleted()) return;  // not begun, or ended
  try {
    m_transport.CancelRequest(*this);
  } catch (const std::exception&) {
    // Queuing cannot fail but for memory; the request then ends by itself.
  }
}

Common::Progress Curl::RequestCurl::GetProgress() const {
  Common::Progress progress;
  {
    std::lock_guard lock(m_progressMutex);
    progress = m_progress;
  }
  if (m_expectedPayload < 0) return progress;
  Common::Progress scaled;
  scaled.total = m_expectedPayload;
  // In 128 bits: the product of two sizes of a few GiB each does not fit 64.
  scaled.done =
      progress.done > 0 && progress.total > 0
          ? static_cast<std::int64_t>(static_cast<__int128>(progress.done) * m_expectedPayload / progress.total)
          : -1;
  return scaled;
}

}  // namespace HVXClient
