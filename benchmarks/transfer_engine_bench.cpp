// 200 small GET requests, 21 at a time, against the web stand-in over HTTPS: through the transfer engine
// (its thread, queues, request objects and completions), and through a plain curl_multi loop with the same
// options. Both keep their connection cache across iterations. Items are requests.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "testing/WebStandIn.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/RequestCurl.h"

namespace {

constexpr int kRequests = 200;
constexpr int kAtOnce = 21;  // the engine's default: up to its limit of 20 active, plus one

std::string AppInfoUrl(const Testing::WebStandIn& service) {
  return service.RootUrl() + "getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0";
}

// Lets the benchmark's thread wait for a whole batch of requests that share this one completion.
// The mutex guards both counters, as OnComplete may run on the engine's thread while Wait blocks.
class CountDown final : public Common::Completion {
 public:
  // Must run before the first Begin of a batch: a request may complete while later ones are still
  // being started, and its count would be lost.
  void Reset(int count) {
    std::lock_guard lock(m_mutex);
    m_left = count;
    m_failures = 0;
  }
  void OnComplete(Common::Operation* operation, int) override {
    bool failed = false;
    try {
      // End() reports a failed request by throwing. The exception is caught here so that the count
      // still goes down; otherwise Wait would never return.
      operation->End();
    } catch (const Common::Exception&) {
      failed = true;
    }
    std::lock_guard lock(m_mutex);
    m_failures += failed;
    if (--m_left == 0) m_done.notify_all();
  }
  int Wait() {
    std::unique_lock lock(m_mutex);
    // The predicate also covers a batch whose last request completed before this call: the count
    // is then 0 already and no notification is needed.
    m_done.wait(lock, [&] { return m_left == 0; });
    return m_failures;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  int m_left = 0;
  int m_failures = 0;
};

void BM_EngineGets(benchmark::State& state) {
  Testing::WebStandIn service;
  HVXClient::Settings settings;
  settings.SetCaFile(Common::FromFileNameBytes(service.CaFile()));
  // 21 - 1 = 20 active transfers; with the one more that the engine lets run, this matches the 21
  // of the plain loop.
  settings.SetActiveTransferLimit(kAtOnce - 1);
  HVXClient::Curl transport(settings);
  auto share = std::make_shared<HVXClient::Curl::Share>(true, false);
  const std::string url = AppInfoUrl(service);
  auto completion = std::make_shared<CountDown>();
  auto batch = [&] {
    completion->Reset(kRequests);
    // Holds the request objects until Wait has returned, so none loses its last owner here while
    // its transfer is running.
    std::vector<std::shared_ptr<HVXClient::Curl::RequestCurl>> requests;
    requests.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i) {
      requests.push_back(std::make_shared<HVXClient::Curl::RequestCurl>(transport, share));
      requests.back()->SetUrl(url);
      requests.back()->Begin(completion);
    }
    return completion->Wait() == 0;
  };
  batch();  // connections (and their TLS sessions) are made once, outside the measurement
  for (auto _ : state) {
    if (!batch()) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
// Real time is measured because the transfers run on the engine's thread, while the calling thread
// mostly sleeps in Wait and uses little CPU time.
BENCHMARK(BM_EngineGets)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The options the engine sets on every easy handle of such a request.
CURL* NewEasy(const std::string& url, const std::string& caFile, CURLSH* share, std::string* body) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "HVX C++ client");
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  // The string is written to during the transfer, so it must outlive the handle.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  // Together with the next option: a transfer that stays below 1 byte per second for 300 seconds
  // is aborted.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 300L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  return easy;
}

void BM_PlainMultiGets(benchmark::State& state) {
  Testing::WebStandIn service;
  HVXClient::EnsureCurlInitialised();
  CURLM* multi = curl_multi_init();
  // Room for more than the 21 connections in use at once, so they stay open for the next batch.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 40L);
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  const std::string url = AppInfoUrl(service);
  // Sized once and never resized, since running transfers hold pointers to its elements.
  std::vector<std::string> bodies(kRequests);
  auto batch = [&] {
    int started = 0, finished = 0, failed = 0;
    // Starts the next request; the caller checks that fewer than kRequests have been started, as
    // the count is also the index into bodies.
    auto start = [&] {
      bodies[started].clear();
      curl_multi_add_handle(multi, NewEasy(url, service.CaFile(), share, &bodies[started]));
      ++started;
    };
    while (started < kAtOnce) start();
    while (finished < kRequests) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Counts failed transfers only: an HTTP error status still gives CURLE_OK, because
        // CURLOPT_FAILONERROR is not set.
        failed += message->data.result != CURLE_OK;
        curl_multi_remove_handle(multi, message->easy_handle);
        curl_easy_cleanup(message->easy_handle);
        ++finished;
        // Each finished request is replaced at once, which keeps 21 running: after the first 21,
        // the other 179 start here.
        if (started < kRequests) start();
      }
      // Sleeps until a socket is ready or a second has passed, instead of spinning; skipped after
      // the last request, when there is nothing left to wait for.
      if (finished < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    return failed == 0;
  };
  batch();  // as for the engine: connections are made outside the measurement
  for (auto _ : state) {
    if (!batch()) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  curl_multi_cleanup(multi);
  // A share still used by an easy handle can't be freed; each batch has cleaned up all of its
  // handles before it returns.
  curl_share_cleanup(share);
}
BENCHMARK(BM_PlainMultiGets)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
