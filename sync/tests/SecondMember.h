#pragma once
// Another member of the mirror's organization, working on the same filespace through a web client of its
// own, over HTTPS as the mirror's member does: uploads, renames, deletions and new folders that reach the
// service while the mirror synchronizes.

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "common/Text.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync::Testing {

class SecondMember {
 public:
  // Adds the member "bob" as an editor of the filespace and logs it in.
  SecondMember(::Testing::WebStandIn& service, const HVXClient::Settings& settings, const std::string& filespaceId)
      : m_filespaceId(Common::FromUtf8(filespaceId)) {
    ::Testing::MemberSeed bob;
    bob.memberId = "bob";
    bob.orgShortname = "acme";
    bob.password = "bob-pw";
    bob.sessionLimit = 10;
    service.Model().AddMember(bob);
    service.Model().SetAccess(filespaceId, "bob", ::Testing::AccessLevel::Editor);
    m_client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*m_client, {L"bob", L"acme", L"bob-pw", L"hvxe", false}));
    m_manager = std::make_unique<FixedManager>(m_client.get());
    m_calls = std::make_unique<WebServiceCalls>(*m_manager);
  }

  // Puts the contents at the remote path (replacing a file there), with the given time in milliseconds
  // since 1970.
  void Upload(const std::string& remotePath, const std::string& contents, long long stamp) {
    IServiceCalls::UploadRequest request;
    request.filespaceId = m_filespaceId;
    request.path = Common::FromUtf8(remotePath);
    request.body = std::make_shared<HVXClientTest::StringSource>(contents);
    request.modifyTime = ServiceTime(stamp);
    Common::RunSync(*m_calls->Upload(request));
  }
  void Rename(const std::string& from, const std::string& to) {
    Common::RunSync(*m_calls->RenameEntry(m_filespaceId, Common::FromUtf8(from), Common::FromUtf8(to), false));
  }
  // Deletes the entry (a folder only when empty); true when the service did. Given the time (milliseconds
  // since 1970) of the file's version the member saw, only while that version is still the current one: a
  // version that reached the service since is not the member's to delete unseen.
  bool Delete(const std::string& path, std::optional<long long> seenStamp = std::nullopt) {
    const auto call = m_calls->DeleteEntries(m_filespaceId, {Common::FromUtf8(path)},
                                             seenStamp ? ServiceTime(*seenStamp) : Common::DateTime());
    Common::RunSync(*call);
    const auto& outcomes = call->GetResult().outcomes;
    return !outcomes.empty() && outcomes.front().success;
  }
  void MakeFolder(const std::string& path) {
    Common::RunSync(*m_calls->MakeFolder(m_filespaceId, Common::FromUtf8(path)));
  }

 private:
  static Common::DateTime ServiceTime(long long stamp) {
    return Common::DateTimeFromPtime(boost::posix_time::from_time_t(static_cast<std::time_t>(stamp / 1000)) +
                                     boost::posix_time::milliseconds(stamp % 1000));
  }

  const std::wstring m_filespaceId;
  std::unique_ptr<HVXClient::Client> m_client;
  std::unique_ptr<FixedManager> m_manager;
  std::unique_ptr<WebServiceCalls> m_calls;
};

}  // namespace HVXSync::Testing
