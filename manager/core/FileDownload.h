#pragma once
// One download of an address into a file over HTTP(S), on a transport of its own made with the web client's
// settings (proxy, certificates, speed limits), for the windows that fetch a file the service names (the
// installer of a newer release).

#include <memory>
#include <string>

#include "common/AsyncIo.h"
#include "common/Operation.h"
#include "webapi/transport/Settings.h"

class FileDownload {
 public:
  // Prepares the GET of `url` (UTF-8), whose answer body goes to `target`; nothing is sent before the
  // request is begun. Throws what the transport throws when it cannot start.
  FileDownload(const HVXClient::Settings& settings, const std::string& url, std::shared_ptr<Common::AsyncWrite> target);
  // Ends the transport: a request still running is aborted and awaited first.
  ~FileDownload();
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  // The request: begin it, wait for it, abort it and end it as any operation. Its progress counts the
  // body's bytes against the answer's Content-Length (a total of 0 while it is not known).
  Common::Operation& Request();
  // The answer's HTTP status once the request has ended; 0 without an answer.
  int GetStatusCode() const;

 private:
  struct Transfer;
  const std::unique_ptr<Transfer> m_transfer;
};
