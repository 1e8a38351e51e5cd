#pragma once
// What the transport's tests share: a started web stand-in with one member and one filespace, client
// settings that trust its CA, request builders, and a completion that records every delivery. Test code.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "common/Json.h"
#include "common/Text.h"
#include "testing/WebStandIn.h"
#include "webapi/transport/Curl.h"
#include "webapi/transport/CurlError.h"
#include "webapi/transport/RequestCurl.h"

namespace HVXClientTest {

using HVXClient::Curl;
using HVXClient::ExCurl;
using RequestCurl = HVXClient::Curl::RequestCurl;

inline constexpr const char* kFilespace = "11111111-1111-1111-1111-111111111111";

// One delivered completion: which request, in which mode, on which thread, and what End said.
struct Delivery {
  const Common::Operation* operation = nullptr;
  int mode = -1;
  std::thread::id thread;
  std::string outcome;  // "ok", "abort", "ExCurl 0/60", "ExCurl 6/47" (reason / error or internal), other text
  std::shared_ptr<Common::Exception> failure;
};

inline std::string Describe(const Common::Exception& e) {
  if (Common::IsAbort(e)) return "abort";
  if (const auto* curl = dynamic_cast<const ExCurl*>(&e)) {
    return "ExCurl " + std::to_string(curl->GetReason()) + "/" +
           std::to_string(curl->GetReason() == ExCurl::kInternal ? curl->GetInternal() : curl->GetError());
  }
  return e.what();
}

class RecordingCompletion final : public Common::Completion {
 public:
  void OnComplete(Common::Operation* operation, int mode) override {
    Delivery delivery;
    delivery.operation = operation;
    delivery.mode = mode;
    delivery.thread = std::this_thread::get_id();
    try {
      operation->End();
      delivery.outcome = "ok";
    } catch (const Common::Exception& e) {
      delivery.outcome = Describe(e);
      delivery.failure = std::shared_ptr<Common::Exception>(e.Clone());
    }
    if (m_onComplete) m_onComplete(operation);
    std::lock_guard lock(m_mutex);
    m_deliveries.push_back(std::move(delivery));
    m_changed.notify_all();
  }

  // Waits until `count` deliveries arrived (generously: the machine may be loaded).
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_deliveries.size() >= count; });
  }
  std::vector<Delivery> Deliveries() const {
    std::lock_guard lock(m_mutex);
    return m_deliveries;
  }
  // Runs inside each delivery, on the delivering thread, before it is recorded.
  void SetOnComplete(std::function<void(Common::Operation*)> action) { m_onComplete = std::move(action); }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Delivery> m_deliveries;
  std::function<void(Common::Operation*)> m_onComplete;
};

// A byte sink in memory that can start with bytes and can be told to fail.
class VectorWriter final : public Common::IWrite {
 public:
  explicit VectorWriter(std::string initial = std::string()) : m_bytes(std::move(initial)) {}
  void Write(const void* buffer, std::size_t n) override {
    if (m_failWith) std::rethrow_exception(m_failWith);
    m_bytes.append(static_cast<const char*>(buffer), n);
  }
  void Finish() override { m_finished = true; }
  std::int64_t GetPosition() override { return static_cast<std::int64_t>(m_bytes.size()); }

  void FailWith(std::exception_ptr failure) { m_failWith = std::move(failure); }
  const std::string& Bytes() const { return m_bytes; }
  bool Finished() const { return m_finished; }

 private:
  std::string m_bytes;
  bool m_finished = false;
  std::exception_ptr m_failWith;
};

// A body in memory that can be told to fail.
class StringSource final : public Common::IReadWithSize {
 public:
  explicit StringSource(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t n) override {
    if (m_failWith) std::rethrow_exception(m_failWith);
    const std::size_t count = std::min(n, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return count;
  }
  void Seek(std::uint64_t position) override { m_position = position; }
  std::uint64_t GetSize() override { return m_bytes.size(); }
  void FailWith(std::exception_ptr failure) { m_failWith = std::move(failure); }

 private:
  std::string m_bytes;
  std::size_t m_position = 0;
  std::exception_ptr m_failWith;
};

// The organization acme, its member alice (password "alice-pw") and the filespace kFilespace she owns.
inline void SeedAcme(Testing::WebStandIn& service) {
  Testing::OrganizationSeed acme;
  acme.shortname = "acme";
  acme.title = "Acme";
  service.Model().AddOrganization(acme);
  Testing::MemberSeed alice;
  alice.memberId = "alice";
  alice.orgShortname = "acme";
  alice.password = "alice-pw";
  alice.firstName = "Alice";
  alice.sessionLimit = 100;
  service.Model().AddMember(alice);
  Testing::FilespaceSeed projects;
  projects.fileSpaceId = kFilespace;
  projects.orgShortname = "acme";
  projects.shortname = "projects";
  projects.title = "Projects";
  projects.access = {{"alice", Testing::AccessLevel::Owner}};
  service.Model().AddFilespace(projects);
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    SeedAcme(service);
    settings.SetCaFile(Common::FromFileNameBytes(service.CaFile()));
    settings.SetClientType(L"hvxe");
    settings.SetClientVersion(L"1.0");
  }

  std::string Url(const std::string& methodAndQuery) const { return service.RootUrl() + methodAndQuery; }
  // A small GET that needs no login.
  std::string AppInfoUrl() const {
    return Url("getapplicationinformation?name=hvxexplorer&clienttype=hvxe&clientversion=1.0");
  }
  std::string GetFileUrl(const std::string& path) const {
    return Url("getfile?filespaceid=" + std::string(kFilespace) + "&path=" + Common::UrlEncode(path) +
               "&clienttype=hvxe&clientversion=1.0");
  }

  // The login form as the client sends it.
  static void AddLoginFields(RequestCurl& request, const std::string& password) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"username", "alice"},
                                                                                      {"orgname", "acme"},
                                                                                      {"password", password},
                                                                                      {"applicationkey", "hvxe"},
                                                                                      {"force", "false"},
                                                                                      {"forcegmt", "true"},
                                                                                      {"clienttype", "hvxe"},
                                                                                      {"clientversion", "1.0"}}) {
      request.AddFormField(name, value);
    }
  }

  // Logs in through the transport and returns the ticket.
  std::string LogIn(Curl& transport) {
    auto request = std::make_shared<RequestCurl>(transport, nullptr);
    request->SetUrl(Url("login"));
    request->SetMethodName("login");
    AddLoginFields(*request, "alice-pw");
    Common::RunSync(*request);
    const std::string body(request->GetBody().begin(), request->GetBody().end());
    std::string ticket;
    Common::JsonRoot json = Common::JsonRoot::Parse(body);
    Common::JsonGetString(ticket, Common::JsonGetMember(Common::JsonGetObject(json.Get()), "ticket"));
    return ticket;
  }

  // Runs the request to its end and tells how it ended.
  static Delivery Run(RequestCurl& request) {
    auto completion = std::make_shared<RecordingCompletion>();
    request.Begin(completion);
    EXPECT_TRUE(completion->WaitFor(1));
    const std::vector<Delivery> deliveries = completion->Deliveries();
    return deliveries.empty() ? Delivery() : deliveries[0];
  }

  static std::string BodyOf(const RequestCurl& request) {
    return std::string(request.GetBody().begin(), request.GetBody().end());
  }

  Testing::WebStandIn service;
  HVXClient::Settings settings;
};

}  // namespace HVXClientTest
