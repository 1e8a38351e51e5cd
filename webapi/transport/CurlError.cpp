/*
 * Builds the failure for a proxy's refused login, decides which failures merit a retry, and
 * composes the message text from the fields the constructor and setters filled.
 */
#include "webapi/transport/CurlError.h"

namespace HVXClient {

ExCurl ExCurl::ProxyLogin(int status, std::string proxy, std::string userName) {
  ExCurl failure(kProxyLogin, status);
  failure.m_proxy = std::move(proxy);
  failure.m_proxyUserName = std::move(userName);
  return failure;
}

bool ExCurl::IsTransient() const {
  if (m_reason != kTransfer || m_tlsFault == kTlsVersionRefused) return false;
  switch (m_error) {
    case 6:
    case 7:
    case 28:
    case 35:
    case 52: return true;
    default: return false;
  }
}

const char* ExCurl::what() const noexcept {
  // Built on first use and kept, so the returned pointer stays good for later calls; SetTlsFault
  // empties the text, which makes the next call compose it again with the fault.
  if (m_text.empty()) {
    m_text = "ExCurl: ";
    m_text +=
        m_reason == kInternal ? "internal = " + std::to_string(m_internal) : "reason = " + std::to_string(m_reason);
    m_text += "; error = " + std::to_string(m_error);
    if (m_tlsFault != kNoTlsFault) m_text += "; TLS = " + std::to_string(m_tlsFault);
    if (m_reason == kProxyLogin) m_text += "; proxy = " + m_proxy;
    if (m_nested) {
      m_text += "; > ";
      m_text += m_nested->what();
    }
  }
  return m_text.c_str();
}

}  // namespace HVXClient
