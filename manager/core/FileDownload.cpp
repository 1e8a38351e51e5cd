/*
 * Wraps one HTTP request and the transport it runs on behind a private struct, so that users of
 * the class need not include the curl headers.
 */
#include "manager/core/FileDownload.h"

#include "webapi/transport/Curl.h"
#include "webapi/transport/RequestCurl.h"

struct FileDownload::Transfer {
  explicit Transfer(const HVXClient::Settings& settings) : transport(settings) {}

  HVXClient::Curl transport;
  std::shared_ptr<HVXClient::Curl::RequestCurl> request;  // released before the transport
};

FileDownload::FileDownload(const HVXClient::Settings& settings, const std::string& url,
                           std::shared_ptr<Common::AsyncWrite> target)
    : m_transfer(std::make_unique<Transfer>(settings)) {
  m_transfer->request = m_transfer->transport.CreateRequest(url);
  m_transfer->request->SetResponseTarget(std::move(target), false);
  m_transfer->request->TrackContentLength();
}

// Defined here because destroying the unique_ptr needs the complete Transfer, which the header
// only declares.
FileDownload::~FileDownload() = default;

Common::Operation& FileDownload::Request() { return *m_transfer->request; }

int FileDownload::GetStatusCode() const { return m_transfer->request->GetStatusCode(); }
