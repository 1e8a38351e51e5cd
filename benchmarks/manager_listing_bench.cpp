// A folder of 10,000 files listed through the real hvxmanager program, as the namespace extension lists a
// folder it shows for the first time (a plain listing request on the manager's pipe), against an
// independent listing of the same folder: the same "dir" call sent to the web service stand-in with
// libcurl (asking, as the manager does, for the entries' aspects) and its JSON answer parsed with json-c.
// Both are timed from the request to the whole answer.
//
// Each iteration of BM_ManagerListing lists a folder that was not listed before (the manager keeps recent
// listings for a few seconds, and the first listing is the one a user waits for), so the folders are
// seeded once for all of them; the service has answered one untimed listing of the same size on each
// connection before either benchmark runs. Compare the real times of the two benchmarks: the manager's listing is
// meant to stay within 3 times the independent one.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json-c/json.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "benchmarks/ManagerProgram.h"
#include "ipc/messages/WebApiMessages.h"

namespace {

using namespace ManagerBench;

constexpr int kEntries = 10000;
constexpr int kFolders = 4;
// The large folder: listed once, while another folder is listed meanwhile.
constexpr int kLargeEntries = 100000;
constexpr char kLargeFolder[] = "/Large";
constexpr char kSmallFolder[] = "/Small";
// Listed once through the manager before the benchmarks, untimed.
constexpr char kWarmUpFolder[] = "/Warm-up";

std::string FolderName(int index) { return "/Listed-" + std::to_string(index); }

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// A form POST of `fields` to `url`, as the client sends the service's methods; the answer's body.
std::string PostForm(CURL* curl, const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& cookie = {}) {
  curl_easy_reset(curl);
  curl_mime* mime = curl_mime_init(curl);
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  if (!cookie.empty()) {
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  curl_mime_free(mime);
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(code));
  }
  return body;
}

std::string LogIn(CURL* curl, const std::string& root) {
  const std::string body = PostForm(curl, root + "login",
                                    {{"username", "alice"},
                                     {"orgname", "acme"},
                                     {"password", kPassword},
                                     {"applicationkey", "hvxe"},
                                     {"force", "false"},
                                     {"forcegmt", "true"},
                                     {"clienttype", "hvxe"},
                                     {"clientversion", "1.0"}});
  const std::size_t at = body.find("\"ticket\":\"");
  if (at == std::string::npos) {
    throw std::runtime_error("login failed: " + body);
  }
  return body.substr(at + 10, body.find('"', at + 10) - at - 10);
}

// The manager, logged in, and the folders to list; made once for every run.
struct World {
  Sandbox sandbox;
  Testing::WebStandIn service{PlainHttp()};
  std::unique_ptr<ManagerProcess> manager;
  // The independent listing's client and its login, kept from the warm-up on: its connection stays open.
  CURL* curl = curl_easy_init();
  std::string cookie;
  std::string failure;
  int nextFolder = 0;

  World() {
    SeedAccount(service);
    // The independent listing logs in beside the manager.
    service.Model().SetSessionLimit("alice", 5);
    for (int folder = 0; folder < kFolders; ++folder) {
      for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/file-%05d.txt", i);
        service.Model().SeedFile(kFilespace, FolderName(folder) + name, "x");
      }
    }
    for (int i = 0; i < kLargeEntries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/file-%06d.txt", i);
      service.Model().SeedFile(kFilespace, kLargeFolder + std::string(name), "x");
    }
    service.Model().SeedFile(kFilespace, kSmallFolder + std::string("/one.txt"), "x");
    for (int i = 0; i < kEntries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/file-%05d.txt", i);
      service.Model().SeedFile(kFilespace, kWarmUpFolder + std::string(name), "x");
    }
    manager = std::make_unique<ManagerProcess>(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
    if (!manager->LogIn()) {
      failure = "the manager did not log in: " + manager->EndReport();
    }
    WarmUpService();
  }
  ~World() { curl_easy_cleanup(curl); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The stand-in answers the first large listing on a connection about three times as slowly as the later
  // ones, while the heap of the connection's thread grows: one untimed listing first on each connection the
  // benchmarks use (the manager's, and the independent listing's, which stays open), so that both meet the
  // service as a running one.
  void WarmUpService() {
    if (!failure.empty()) return;
    CHVXPipeClient client(GetManagerPipeName(), 0, 600s);
    const auto* listing = dynamic_cast<const CHVXResAPIMethod<PipeTag::DirMethod>*>(
        client.Exchange(CHVXReqDir(Common::FromUtf8(kFilespace), Common::FromUtf8(kWarmUpFolder), 1)).get());
    if (listing == nullptr || listing->m_result.entries.size() != static_cast<std::size_t>(kEntries)) {
      failure = "the manager's warm-up listing is not the folder's";
      return;
    }
    try {
      cookie = "ticket=" + LogIn(curl, service.RootUrl());
      PostForm(curl, service.RootUrl() + "dir",
               {{"wanthidden", "false"},
                {"filespaceid", kFilespace},
                {"path", kWarmUpFolder},
                {"wantaspects", "true"},
                {"clienttype", "hvxe"},
                {"clientversion", "1.0"}},
               cookie);
    } catch (const std::exception& e) {
      failure = std::string("the service's warm-up listing failed: ") + e.what();
    }
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ManagerListing(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.failure.empty()) {
    state.SkipWithError(world.failure.c_str());
    return;
  }
  for (auto _ : state) {
    if (world.nextFolder >= kFolders) {
      state.SkipWithError("no folder left that was not listed");
      break;
    }
    const std::wstring folder = Common::FromUtf8(FolderName(world.nextFolder++));
    CHVXPipeClient client(GetManagerPipeName(), 0, 600s);
    const std::shared_ptr<CHVXRequestBase> answer =
        client.Exchange(CHVXReqDir(Common::FromUtf8(kFilespace), folder, 1));
    const auto* listing = dynamic_cast<const CHVXResAPIMethod<PipeTag::DirMethod>*>(answer.get());
    if (listing == nullptr || listing->m_result.entries.size() != static_cast<std::size_t>(kEntries)) {
      state.SkipWithError("the manager's listing is not the folder's");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["manager_peak_rss_MB"] = static_cast<double>(world.manager->StatusKilobytes("VmHWM")) / 1024;
}
BENCHMARK(BM_ManagerListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The listing of 100,000 entries, and the time another folder's listing sent meanwhile waits for its answer.
void BM_ManagerListingLarge(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.failure.empty()) {
    state.SkipWithError(world.failure.c_str());
    return;
  }
  const long before = world.manager->StatusKilobytes("VmRSS");
  double otherSeconds = 0;
  for (auto _ : state) {
    auto large = std::async(std::launch::async, [] {
      CHVXPipeClient client(GetManagerPipeName(), 0, 600s);
      return client.Exchange(CHVXReqDir(Common::FromUtf8(kFilespace), Common::FromUtf8(kLargeFolder), 1));
    });
    // Meanwhile, once the large one has reached the service.
    while (world.service.Requests().Count("dir") == 0) {
      std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    CHVXPipeClient client(GetManagerPipeName(), 0, 600s);
    client.Exchange(CHVXReqDir(Common::FromUtf8(kFilespace), Common::FromUtf8(kSmallFolder), 1));
    otherSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto* listing = dynamic_cast<const CHVXResAPIMethod<PipeTag::DirMethod>*>(large.get().get());
    if (listing == nullptr || listing->m_result.entries.size() != static_cast<std::size_t>(kLargeEntries)) {
      state.SkipWithError("the manager's listing is not the folder's");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLargeEntries);
  state.counters["other_listing_s"] = otherSeconds;
  state.counters["manager_rss_before_MB"] = static_cast<double>(before) / 1024;
  state.counters["manager_peak_rss_MB"] = static_cast<double>(world.manager->StatusKilobytes("VmHWM")) / 1024;
}
BENCHMARK(BM_ManagerListingLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IndependentListing(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.failure.empty()) {
    state.SkipWithError(world.failure.c_str());
    return;
  }
  CURL* const curl = world.curl;
  const std::string& cookie = world.cookie;
  const std::string url = world.service.RootUrl() + "dir";
  const std::vector<std::pair<std::string, std::string>> fields = {{"wanthidden", "false"}, {"filespaceid", kFilespace},
                                                                   {"path", FolderName(0)}, {"wantaspects", "true"},
                                                                   {"clienttype", "hvxe"},  {"clientversion", "1.0"}};
  for (auto _ : state) {
    const std::string body = PostForm(curl, url, fields, cookie);
    json_object* answer = json_tokener_parse(body.c_str());
    json_object* entries = nullptr;
    const bool whole = answer != nullptr && json_object_object_get_ex(answer, "entries", &entries) &&
                       json_object_array_length(entries) == static_cast<std::size_t>(kEntries);
    json_object_put(answer);
    if (!whole) {
      state.SkipWithError(("the service's listing is not the folder's: " + body.substr(0, 200)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_IndependentListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
