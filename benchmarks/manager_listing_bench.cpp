// A folder of 10,000 files shown for the first time, as a user waits for it: from the shell's request (hvxshell
// started with "ls" of the folder's address, loading the namespace extension, which asks the real hvxmanager
// program) to the last entry shown on its output; beside it the direct request: the same "dir" call sent to
// the web service stand-in with libcurl (asking, as the manager does, for the entries' aspects) and its JSON
// answer parsed with json-c, timed from the request to the whole answer. BM_ManagerListing times the
// manager's part alone: the plain listing request on its pipe, as the namespace extension sends it, to the
// whole answer.
//
// Each iteration of BM_ShellListing and BM_ManagerListing lists a folder that was not listed before (the
// manager keeps recent listings, and the first listing is the one a user waits for), so the folders are
// seeded once for all of them; the service has answered one untimed listing of the same size on each
// connection before either benchmark runs. Compare the real times: the shell's listing is meant to stay
// within 2 times the direct one.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json-c/json.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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
constexpr int kFolders = 8;
// The large folder: listed once, while another folder is listed meanwhile.
constexpr int kLargeEntries = 100000;
constexpr char kLargeFolder[] = "/Large";
constexpr char kSmallFolder[] = "/Small";
// Listed once through the manager before the benchmarks, untimed.
constexpr char kWarmUpFolder[] = "/Warm-up";

std::string FolderName(int index) { return "/Listed-" + std::to_string(index); }
// The last of a listed folder's entries in the shell's order.
constexpr char kLastEntry[] = "file-09999.txt";
// The address of the filespace's root in the shell.
constexpr char kFilespaceAddress[] = "HVX://acme/projects";

// hvxshell with `arguments`, its standard input read from `input` (when given) and its output to a pipe.
class ShellRun {
 public:
  ShellRun(const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> args{HVX_SHELL_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
    if (spawned != 0) {
      ::close(m_out);
      throw std::runtime_error("cannot start hvxshell");
    }
  }
  ~ShellRun() {
    ReadToEnd();
    ::close(m_out);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  // Reads the output until a line `line` came; false when the output ended first.
  bool ReadUntilLine(const std::string& line) {
    const std::string wanted = "\n" + line + "\n";
    for (;;) {
      if (("\n" + m_text).find(wanted) != std::string::npos) return true;
      if (!ReadSome()) return false;
    }
  }
  // The whole output, once the program has closed it.
  const std::string& ReadToEnd() {
    while (ReadSome()) {
    }
    return m_text;
  }

 private:
  bool ReadSome() {
    char buffer[65536];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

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
    {
      ShellRun registration({"register", HVX_EXPLORER_LIBRARY}, "");
      if (registration.ReadToEnd().find("S_OK") == std::string::npos) {
        failure = "the namespace extension was not registered: " + registration.ReadToEnd();
      }
    }
    manager = std::make_unique<ManagerProcess>(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
    if (failure.empty() && !manager->LogIn()) {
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

// The shell shows a folder it has not shown before: hvxshell started with "ls" of it, until the folder's last
// entry is on its output.
void BM_ShellListing(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.failure.empty()) {
    state.SkipWithError(world.failure.c_str());
    return;
  }
  const fs::path commands = world.sandbox.Home() / "ls-commands";
  for (auto _ : state) {
    if (world.nextFolder >= kFolders) {
      state.SkipWithError("no folder left that was not listed");
      break;
    }
    { std::ofstream(commands) << "ls " << kFilespaceAddress << FolderName(world.nextFolder++) << "\n"; }
    auto shell = std::make_unique<ShellRun>(std::vector<std::string>{"browse"}, commands.string());
    const bool shown = shell->ReadUntilLine(kLastEntry);
    // Its end is no part of what the user waits for.
    state.PauseTiming();
    const std::string output = shell->ReadToEnd();
    shell.reset();
    state.ResumeTiming();
    if (!shown || std::count(output.begin(), output.end(), '\n') < kEntries) {
      state.SkipWithError(("the shell did not show the folder: " + output.substr(0, 300)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["manager_peak_rss_MB"] = static_cast<double>(world.manager->StatusKilobytes("VmHWM")) / 1024;
}
BENCHMARK(BM_ShellListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
