#pragma once
// What the tests of the client's composite jobs (folder upload, batch copy and move) share: a logged-in
// client of the web stand-in with a destination folder, local files in a temporary folder, the service
// requests as short lines, and an observer that notes what it hears. Test code.

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Observer.h"
#include "common/Text.h"
#include "common/TransferInfo.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/transport/Client.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {

// Notes "begin K path", "success K path" and "failure K path" for every observed operation.
class NotingEvents final : public Common::Observer::EventsHandler {
 public:
  void OnBegin(Common::Operation*, const boost::any& information) override { Note("begin", information); }
  void OnSuccess(Common::Operation*, const boost::any& information) override { Note("success", information); }
  void OnEnd(Common::Operation*, const boost::any& information, const Common::Exception&) override {
    Note("failure", information);
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  void Note(const std::string& what, const boost::any& information) {
    const auto& info = boost::any_cast<const HVXClient::TransferInfo&>(information);
    std::lock_guard lock(m_mutex);
    m_events.push_back(what + " " + std::to_string(info.kind) + " " + Common::ToUtf8(info.path));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class JobTest : public EngineTest {
 protected:
  JobTest() {
    client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    service.Model().SeedFolder(kFilespace, "/dest");
    service.Requests().Clear();
  }

  std::wstring Local(const std::string& relative) const {
    return Common::FromFileNameBytes((folder.path() / relative).string());
  }
  std::wstring MakeFile(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((folder.path() / relative).parent_path());
    std::ofstream((folder.path() / relative).string(), std::ios::binary) << bytes;
    return Local(relative);
  }
  std::wstring MakeFolder(const std::string& relative) {
    std::filesystem::create_directories(folder.path() / relative);
    return Local(relative);
  }
  bool LocalExists(const std::string& relative) const {
    std::error_code error;
    return std::filesystem::symlink_status(folder.path() / relative, error).type() !=
           std::filesystem::file_type::not_found;
  }

  // The service requests since the fixture was made, logins left out: "method path" (copy and ren with
  // their target, and the flags that matter here).
  std::vector<std::string> Sequence() {
    std::vector<std::string> lines;
    for (const auto& r : service.Requests().All()) {
      if (r.method == "login") continue;
      std::string line = r.method + " " + r.Parameter("path");
      if (r.method == "copy" || r.method == "ren") {
        line += " > " + r.Parameter("newpath") + (r.Parameter("replace") == "true" ? " replace" : "") +
                (r.Parameter("merge") == "true" ? " merge" : "");
      }
      if (r.method == "putfile" && r.Parameter("replace") == "true") line += " replace";
      lines.push_back(line);
    }
    return lines;
  }

  bool Listed(const std::string& path) { return service.Model().ListIfPresent("alice", kFilespace, path).has_value(); }
  std::string Stored(const std::string& path) { return service.Model().ReadFile(kFilespace, path); }

  // "ok" or the failure's text.
  static std::string Outcome(Common::Operation& operation) {
    try {
      Common::RunSync(operation);
      return "ok";
    } catch (const Common::Exception& e) {
      return Describe(e);
    }
  }

  std::shared_ptr<NotingEvents> events = std::make_shared<NotingEvents>();
  std::shared_ptr<Common::Observer> observer = Common::Observer::Create(events);
  std::unique_ptr<HVXClient::Client> client;
  TestSupport::TempFolder folder{"job"};
};

}  // namespace HVXClientTest
