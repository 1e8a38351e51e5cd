// Upload and download of a 1 GiB file through the client against the web service stand-in over HTTPS on
// loopback, each beside the curl command-line tool moving the same file to or from the same stand-in
// with the same TLS: PutBigFile (pieces of 10 MiB read with AsyncFileRead) against `curl -T` (one raw
// POST), and a "getfile" into a file through its asynchronous writer against `curl -o`. The file, the
// stand-in's scratch folder and the downloads live on the tmpfs /dev/shm, so no disk sets the pace; the
// uploads run a second time (argument 1) with the file and the stand-in's folder on disk, in the temporary
// folder (TMPDIR, else /tmp), where the stand-in's writes of the file go to the disk's page cache. A fresh
// stand-in per iteration (outside the timing) keeps the earlier uploads out of memory. Bytes are those
// of the file.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/MirrorBenchSupport.h"
#include "common/File.h"
#include "common/Text.h"
#include "testing/WebStandIn.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/PutBigFile.h"
#include "webapi/transport/AsyncFileRead.h"

extern char** environ;

namespace {

using Api = HVXClient::API<wchar_t>;

constexpr std::int64_t kFileSize = std::int64_t(1) << 30;
using MirrorBench::kFilespace;

// Where the files live: the tmpfs (false) or the disk (true).
std::string FolderOf(bool onDisk) {
  return onDisk ? std::filesystem::temp_directory_path().string() : std::string(MirrorBench::kScratch);
}

std::string SourcePath(bool onDisk = false) {
  return FolderOf(onDisk) + "/hvx-bench-source-" + std::to_string(getpid()) + ".bin";
}
std::string TargetPath() { return FolderOf(false) + "/hvx-bench-target-" + std::to_string(getpid()) + ".bin"; }

// The 1 GiB source, written once per program and place.
std::string WriteSource(bool onDisk) {
  const std::string p = SourcePath(onDisk);
  {
    std::ofstream out(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t written = 0; written < kFileSize; written += static_cast<std::int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  return p;
}
const std::string& Source(bool onDisk = false) {
  if (onDisk) {
    static const std::string inTemporaryFolder = WriteSource(true);
    return inTemporaryFolder;
  }
  static const std::string onTmpfs = WriteSource(false);
  return onTmpfs;
}

// A stand-in and a logged-in client of it.
struct Service {
  explicit Service(bool onDisk = false) {
    Testing::WebStandIn::Options options;
    options.scratchParent = FolderOf(onDisk);
    standIn.emplace(options);
    MirrorBench::Seed(standIn->Model());
    settings.SetCaFile(Common::FromFileNameBytes(standIn->CaFile()));
    settings.SetClientType(L"hvxe");
    settings.SetClientVersion(L"1.0");
    client = std::make_unique<HVXClient::Client>(standIn->RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"pw", L"hvxe", false}));
    ticket = standIn->Model().LiveTickets("alice").front();
  }
  ~Service() {
    client.reset();
    standIn.reset();
  }

  std::optional<Testing::WebStandIn> standIn;
  HVXClient::Settings settings;
  std::unique_ptr<HVXClient::Client> client;
  std::string ticket;
};

// Runs the curl tool to its end; a failure throws.
void RunCurl(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::vector<std::string> all = {"curl", "-sS", "--http1.1"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("no curl");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
}

std::string PutFileUrl(const Service& service) {
  return service.standIn->RootUrl() + "putfile?filespaceid=" + kFilespace +
         "&path=%2Fbig.bin&replace=false&clienttype=hvxe&clientversion=1.0";
}

Api::PutFileInformation BigFile(bool onDisk) {
  return Api::PutFileInformation(Common::FromUtf8(kFilespace), L"/big.bin",
                                 std::make_shared<HVXClient::AsyncFileRead>(Common::FromFileNameBytes(Source(onDisk))),
                                 kFileSize, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 L"", std::nullopt);
}

// Times `send` (the upload of the file to the service) once per iteration, each against a fresh stand-in
// made outside the timing; the file and the stand-in's folder on disk when the argument is 1.
template <class Send>
void TimeUploads(benchmark::State& state, Send send) {
  const bool onDisk = state.range(0) == 1;
  Source(onDisk);
  std::unique_ptr<Service> service;
  for (auto _ : state) {
    state.PauseTiming();
    service.reset();
    service = std::make_unique<Service>(onDisk);
    state.ResumeTiming();
    send(*service, onDisk, state);
  }
  service.reset();
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Upload_PutBigFile(benchmark::State& state) {
  TimeUploads(state, [](Service& service, bool onDisk, benchmark::State&) {
    HVXClient::PutBigFile upload(*service.client, BigFile(onDisk));
    Common::RunSync(upload);
  });
}
BENCHMARK(BM_Upload_PutBigFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same file as one putfile call through the client (no pieces), to tell the pieces' cost from the
// streaming's.
void BM_Upload_OnePutFileCall(benchmark::State& state) {
  TimeUploads(state, [](Service& service, bool onDisk, benchmark::State&) {
    HVXClient::APIMethod<Api::PutFileImpl, HVXClient::Client::kTicket> call(service.client.get(), {{BigFile(onDisk)}});
    Common::RunSync(call);
  });
}
BENCHMARK(BM_Upload_OnePutFileCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The pieces of PutBigFile sent by a minimal libcurl client on one easy handle (one connection), to tell
// the service's cost of a chunked upload from the client's.
struct PieceReader {
  int fd = -1;
  std::int64_t offset = 0;
  std::int64_t left = 0;
  static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* reader = static_cast<PieceReader*>(self);
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(reader->left, std::int64_t(size * count)));
    const ssize_t got = pread(reader->fd, buffer, n, reader->offset);
    if (got < 0) return CURL_READFUNC_ABORT;
    reader->offset += got;
    reader->left -= got;
    return static_cast<std::size_t>(got);
  }
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

void BM_Upload_LibcurlInPieces(benchmark::State& state) {
  const int fd = open(Source(state.range(0) == 1).c_str(), O_RDONLY);
  TimeUploads(state, [fd](Service& service, bool, benchmark::State& timing) {
    CURL* curl = curl_easy_init();
    const std::string cookie = "ticket=" + service.ticket;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    std::string entryId;
    for (std::int64_t offset = 0; offset < kFileSize; offset += HVXClient::PutBigFile::kPieceSize) {
      const std::int64_t length = std::min(HVXClient::PutBigFile::kPieceSize, kFileSize - offset);
      const bool last = offset + length >= kFileSize;
      const std::string url = service.standIn->RootUrl() + "putfile?filespaceid=" + kFilespace +
                              "&path=%2Fbig.bin&replace=false" + (entryId.empty() ? "" : "&entryId=" + entryId) +
                              "&startPosition=" + std::to_string(offset) +
                              "&commitUpload=" + (last ? "true" : "false") + "&clienttype=hvxe&clientversion=1.0";
      PieceReader reader{fd, offset, length};
      std::string answer;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_CAINFO, service.standIn->CaFile().c_str());
      curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{length});
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &PieceReader::Read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200) {
        timing.SkipWithError(("piece failed: " + answer).c_str());
        break;
      }
      if (entryId.empty()) {
        const std::size_t at = answer.find("\"entryId\":\"");
        if (at != std::string::npos) entryId = answer.substr(at + 11, answer.find('"', at + 11) - at - 11);
      }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  });
  close(fd);
}
BENCHMARK(BM_Upload_LibcurlInPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `curl -T` of the file to the service, as one raw POST.
std::vector<std::string> CurlToolUpload(const Service& service, bool onDisk = false) {
  return {"--cacert",  service.standIn->CaFile(),
          "-b",        "ticket=" + service.ticket,
          "-H",        "Content-Type: application/octet-stream",
          "-X",        "POST",
          "-T",        Source(onDisk),
          "--fail",    "-o",
          "/dev/null", PutFileUrl(service)};
}

void BM_Upload_CurlTool(benchmark::State& state) {
  TimeUploads(state,
              [](Service& service, bool onDisk, benchmark::State&) { RunCurl(CurlToolUpload(service, onDisk)); });
}
BENCHMARK(BM_Upload_CurlTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One stand-in holding the file (uploaded once by the curl tool) for the downloads; main destroys it, and
// with it the stand-in's scratch folder and the copy of the file there.
std::unique_ptr<Service> g_holder;

Service& Holder() {
  if (!g_holder) {
    g_holder = std::make_unique<Service>();
    RunCurl(CurlToolUpload(*g_holder));
  }
  return *g_holder;
}

void BM_Download_GetFile(benchmark::State& state) {
  Service& service = Holder();
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(TargetPath().c_str());
    state.ResumeTiming();
    Common::File target(Common::FromFileNameBytes(TargetPath()),
                        Common::File::WriteAccess | Common::File::CreateAlways | Common::File::OverlappedIo);
    HVXClient::CallSync<Api::GetFileImpl>(
        service.client.get(),
        {Common::FromUtf8(kFilespace), {L"/big.bin"}, std::nullopt, {}, target.CreateAsyncWrite()});
    state.PauseTiming();
    if (static_cast<std::int64_t>(target.GetSize()) != kFileSize) state.SkipWithError("short download");
    state.ResumeTiming();
  }
  std::remove(TargetPath().c_str());
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Download_GetFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download_CurlTool(benchmark::State& state) {
  Service& service = Holder();
  const std::string url = service.standIn->RootUrl() + "getfile?filespaceid=" + kFilespace +
                          "&path=%2Fbig.bin&clienttype=hvxe&clientversion=1.0";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(TargetPath().c_str());
    state.ResumeTiming();
    RunCurl(
        {"--cacert", service.standIn->CaFile(), "-b", "ticket=" + service.ticket, "--fail", "-o", TargetPath(), url});
  }
  std::remove(TargetPath().c_str());
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Download_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int result = MirrorBench::RunBenchmarks(argc, argv);
  g_holder.reset();
  std::remove(SourcePath(false).c_str());
  std::remove(SourcePath(true).c_str());
  std::remove(TargetPath().c_str());
  return result;
}
