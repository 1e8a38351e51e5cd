// Upload speed of the web service stand-in: one putfile of 1 GiB over plain HTTP on loopback, sent by
// libcurl as the client sends a file (a raw POST with the parameters in the query string), from a read
// callback so no disk read is measured on the client's side. The stand-in stores the file in its scratch
// folder: with the argument 0 in the usual place ($TMPDIR or /tmp, a disk whose write-back can set the
// pace when the machine has much unwritten data), with 1 on the tmpfs /dev/shm. A fresh stand-in per
// iteration (outside the timing) keeps the earlier uploads out of memory. Bytes are those of the file;
// the time ends with the stand-in's answer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/WebStandIn.h"

namespace {

constexpr curl_off_t kFileSize = curl_off_t(1) << 30;
constexpr const char* kFilespace = "11111111-1111-1111-1111-111111111111";

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// A file's bytes handed out from one buffer, as fast as curl takes them.
struct Source {
  std::vector<char> block = std::vector<char>(2 * 1024 * 1024, 'x');
  curl_off_t left = kFileSize;
  static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* source = static_cast<Source*>(self);
    std::size_t n = static_cast<std::size_t>(
        std::min<curl_off_t>({source->left, static_cast<curl_off_t>(size * count), curl_off_t(source->block.size())}));
    std::memcpy(buffer, source->block.data(), n);
    source->left -= static_cast<curl_off_t>(n);
    return n;
  }
};

void Seed(Testing::ServiceModel& model) {
  Testing::OrganizationSeed org;
  org.shortname = "acme";
  model.AddOrganization(org);
  Testing::MemberSeed alice;
  alice.memberId = "alice";
  alice.orgShortname = "acme";
  alice.password = "pw";
  model.AddMember(alice);
  Testing::FilespaceSeed projects;
  projects.fileSpaceId = kFilespace;
  projects.orgShortname = "acme";
  projects.shortname = "projects";
  projects.access = {{"alice", Testing::AccessLevel::Owner}};
  model.AddFilespace(projects);
}

std::string LogIn(CURL* curl, const std::string& root) {
  curl_easy_reset(curl);
  curl_mime* mime = curl_mime_init(curl);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"username", "alice"},
                                                                                    {"orgname", "acme"},
                                                                                    {"password", "pw"},
                                                                                    {"applicationkey", "hvxe"},
                                                                                    {"force", "false"},
                                                                                    {"forcegmt", "true"},
                                                                                    {"clienttype", "hvxe"},
                                                                                    {"clientversion", "1.0"}}) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, (root + "login").c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  curl_mime_free(mime);
  std::size_t at = body.find("\"ticket\":\"");
  if (code != CURLE_OK || at == std::string::npos) throw std::runtime_error("login failed: " + body);
  return body.substr(at + 10, body.find('"', at + 10) - at - 10);
}

void BM_StandInPutFile1GiB(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  Testing::WebStandIn::Options options;
  options.https = false;
  if (state.range(0) == 1) options.scratchParent = "/dev/shm";
  std::optional<Testing::WebStandIn> service;  // made and removed outside the timing
  for (auto _ : state) {
    state.PauseTiming();
    service.reset();
    service.emplace(options);
    Seed(service->Model());
    std::string ticket = LogIn(curl, service->RootUrl());
    curl_easy_reset(curl);
    Source source;
    std::string answer;
    std::string url = service->RootUrl() + "putfile?filespaceid=" + kFilespace +
                      "&path=%2Fbig.bin&replace=false&clienttype=hvxe&clientversion=1.0";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    std::string cookie = "ticket=" + ticket;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, kFileSize);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Source::Read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    state.ResumeTiming();
    CURLcode code = curl_easy_perform(curl);
    state.PauseTiming();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (code != CURLE_OK || status != 200) state.SkipWithError(("upload failed: " + answer).c_str());
    state.ResumeTiming();
  }
  service.reset();
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_StandInPutFile1GiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
