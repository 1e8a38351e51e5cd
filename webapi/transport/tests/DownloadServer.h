#pragma once
// A recording HTTPS server of the download tests' own on 127.0.0.1 (not the web stand-in): it serves one
// file for every "getfile", honours "Range: bytes=N-" with 206, can drop its first answer part way through
// the body, and records the Range header of every request. Every other request is passed on to an upstream
// server when there is one (a test that runs the manager lets the stand-in answer its login and its account
// queries); without one "login" gets a ticket and the rest is refused with 404. Test code.

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/HttpServer.h"
#include "testing/TestCertificates.h"
#include "testing/WireRequest.h"

namespace HVXClientTest {

class DownloadServer final : private Testing::HttpServer::Handler {
 public:
  struct Seen {
    std::string method;  // the last segment of the path ("getfile")
    std::string range;   // the Range header, empty without one
  };

  // `contents`: the file every "getfile" gets. `scratchFolder` must exist. `upstream`: the root every
  // other request is passed on to ("https://127.0.0.1:4711"; the request's target is appended), trusting
  // `upstreamCaFile`; empty: none.
  DownloadServer(std::string contents, const std::string& scratchFolder, std::string upstream = std::string(),
                 std::string upstreamCaFile = std::string())
      : m_contents(std::move(contents)),
        m_upstream(std::move(upstream)),
        m_upstreamCaFile(std::move(upstreamCaFile)),
        m_certificates(Testing::MakeTestCertificates("Download test CA")),
        m_server(Options(scratchFolder, m_certificates), *this) {}
  ~DownloadServer() override { m_server.Stop(); }

  // The first "getfile" answer announces the whole file and closes after `bytes` of it.
  void DropFirstDownloadAfter(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_dropAfter = bytes;
  }
  std::string RootUrl(const std::string& path = "/api/hvx/") const {
    return "https://127.0.0.1:" + std::to_string(m_server.Port()) + path;
  }
  const std::string& CaCertificatePem() const { return m_certificates.caCertificatePem; }

  std::vector<Seen> Requests(const std::string& method) const {
    std::lock_guard lock(m_mutex);
    std::vector<Seen> found;
    for (const Seen& seen : m_seen)
      if (seen.method == method) found.push_back(seen);
    return found;
  }

 private:
  static Testing::HttpServer::Options Options(const std::string& scratchFolder,
                                              const Testing::TestCertificates& certificates) {
    Testing::HttpServer::Options options;
    options.certificates = certificates;
    options.scratchFolder = scratchFolder;
    return options;
  }

  Start OnHeader(const Testing::WireRequest&) override { return {}; }

  Testing::HttpAnswer Handle(Testing::WireRequest& request, std::chrono::system_clock::time_point) override {
    const std::string method = request.path.substr(request.path.rfind('/') + 1);
    const std::string range = request.Header("Range");
    std::uint64_t dropAfter = 0;
    {
      std::lock_guard lock(m_mutex);
      m_seen.push_back({method, range});
      if (method == "getfile") dropAfter = std::exchange(m_dropAfter, 0);
    }
    Testing::HttpAnswer answer;
    if (method == "login" && m_upstream.empty()) {
      answer.body = R"({"success": true, "ticket": "download-test-ticket", "changepasswordonnextlogin": false})";
      return answer;
    }
    if (method != "getfile") return m_upstream.empty() ? Refused() : PassedOn(request);
    answer.contentType = "application/octet-stream";
    std::uint64_t first = 0;
    if (!range.empty()) {
      // Only the form the client sends: "bytes=N-".
      if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return Refused();
      first = std::stoull(range.substr(6, range.size() - 7));
      if (first >= m_contents.size()) return Refused();
      answer.status = 206;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                       std::to_string(m_contents.size() - 1) + "/" +
                                                       std::to_string(m_contents.size()));
    }
    answer.body = m_contents.substr(first);
    if (dropAfter > 0) {
      answer.cut = Testing::HttpAnswer::Cut::MidBody;
      answer.cutAfter = dropAfter;
    }
    return answer;
  }

  static Testing::HttpAnswer Refused() {
    Testing::HttpAnswer answer;
    answer.status = 404;
    answer.contentType = "text/plain";
    answer.body = "not here";
    return answer;
  }

  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
  }

  // The upstream's answer to the same request (verb, target, cookies, content type and body).
  Testing::HttpAnswer PassedOn(const Testing::WireRequest& request) const {
    Testing::HttpAnswer answer;
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* name : {"Content-Type", "Cookie"}) {
      const std::string value = request.Header(name);
      if (!value.empty()) headers = curl_slist_append(headers, (std::string(name) + ": " + value).c_str());
    }
    const std::string url = m_upstream + request.target;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, m_upstreamCaFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    const std::string_view body = request.body ? request.body->Bytes() : std::string_view();
    if (request.verb == "POST") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DownloadServer::Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
    if (curl_easy_perform(easy) == CURLE_OK) {
      long status = 0;
      char* type = nullptr;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
      answer.status = static_cast<int>(status);
      answer.contentType = type != nullptr ? type : "";
    } else {
      answer.status = 502;
      answer.contentType = "text/plain";
      answer.body = "upstream failed";
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return answer;
  }

  const std::string m_contents;
  const std::string m_upstream;
  const std::string m_upstreamCaFile;
  const Testing::TestCertificates m_certificates;
  mutable std::mutex m_mutex;
  std::uint64_t m_dropAfter = 0;  // guarded by m_mutex
  std::vector<Seen> m_seen;       // guarded by m_mutex
  Testing::HttpServer m_server;   // last: stopped before the rest goes
};

}  // namespace HVXClientTest
