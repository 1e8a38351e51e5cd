// The remote scanner against the web stand-in over HTTPS: its "lastdirchange" and "fastdir" requests as
// the service answers them, compared with the JSON listing ("dir") of the same tree.

#include <gtest/gtest.h>

#include <set>

#include "common/Json.h"
#include "common/Text.h"
#include "sync/RemoteDirScanner.h"
#include "sync/tests/FakeServiceCall.h"
#include "testing/tests/Fixture.h"
#include "webapi/methods/Api.h"
#include "webapi/methods/FastDirParser.h"

namespace HVXSync {
namespace {

using HVXClient::Records::DirEntry;
using HVXClient::Records::DirEntryList;
using HVXClient::Records::TreeListing;
using Testing::FakeServiceCall;
namespace StandIn = ::Testing::Tests;

// Requests and test messages take UTF-8, while the scanner's interface uses wide strings.
std::string Narrow(const std::wstring& text) { return Common::ToUtf8(text); }

// The service calls of the scanner made as plain HTTPS requests of the stand-in (the manager makes them
// through the web client): each request is made when the call is made, and the call hands over its answer.
class StandInServiceCalls final : public Testing::ServiceCallsWithoutChanges {
 public:
  // The client is kept by reference and must outlive this object; the ticket is kept as its own
  // string and goes with every request.
  StandInServiceCalls(StandIn::TestClient& client, std::string ticket)
      : m_client(client), m_ticket(std::move(ticket)) {}

  std::unique_ptr<ServiceCall<std::vector<DirEntry>>> ValidateAccess(const std::wstring&, const std::wstring&,
                                                                     const std::wstring&) override {
    return std::make_unique<FakeServiceCall<std::vector<DirEntry>>>(L"validateaccess", std::vector<DirEntry>(), nullptr,
                                                                    false);
  }
  std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> GetFileSpace(const std::wstring&) override {
    // Ends with ExAbort, so no filespace record is handed over.
    return std::make_unique<FakeServiceCall<HVXClient::Records::Filespace>>(
        L"getfilespace", HVXClient::Records::Filespace(), std::make_shared<Common::ExAbort>(), false);
  }
  std::unique_ptr<ServiceCall<Common::DateTime>> GetDirLastChange(const std::wstring& filespaceId,
                                                                  const std::wstring& path) override {
    const StandIn::Response answer =
        m_client.Call("lastdirchange", {{"filespaceid", Narrow(filespaceId)}, {"path", Narrow(path)}}, m_ticket);
    // Does not stop the test, but prints the service's answer, which tells more than the failures
    // that follow from it.
    EXPECT_EQ(answer.status, 200) << answer.body;
    const Common::DateTime changed(answer.Json()["lastUpdatedDateTime"].String());
    return std::make_unique<FakeServiceCall<Common::DateTime>>(L"lastdirchange", changed, nullptr, false);
  }
  std::unique_ptr<ServiceCall<TreeListing>> ListTree(const std::wstring& filespaceId, const std::wstring& path,
                                                     bool recursive) override {
    // Uses the same fields as Dir below, so both listings are asked for under the same conditions
    // and a difference comes from the listing method.
    const StandIn::Response answer = m_client.Call("fastdir", Listing(filespaceId, path, recursive), m_ticket);
    EXPECT_EQ(answer.status, 200) << answer.body;
    HVXClient::FastDirParser parser;
    parser.Parse(answer.body.data(), answer.body.data() + answer.body.size());
    const HVXClient::FastDirParser::Node* folder = parser.Find(path);
    TreeListing result;
    // A folder that is not found leaves the result empty without a failure; the test notices by
    // the number of records. The path must come without a closing slash, as one is added here.
    if (folder != nullptr) HVXClient::API<wchar_t>::FastDirToTreeEntries(*folder, result.entries, path + L"/");
    return std::make_unique<FakeServiceCall<TreeListing>>(L"fastdir", result, nullptr, false);
  }

  // The tree through the JSON listing, nested folders with their plain names.
  std::vector<DirEntry> Dir(const std::wstring& filespaceId, const std::wstring& path) {
    const StandIn::Response answer = m_client.Call("dir", Listing(filespaceId, path), m_ticket);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const Common::JsonRoot root = Common::JsonRoot::Parse(answer.body);
    std::vector<DirEntry> entries;
    HVXClient::API<wchar_t>::ReadDirEntries(Common::JsonFindMember(Common::JsonGetObject(root.Get()), "entries"),
                                            entries);
    return entries;
  }

 private:
  // Dir leaves `recursive` at its default because its result is compared with a scan of the whole
  // tree.
  static StandIn::Fields Listing(const std::wstring& filespaceId, const std::wstring& path, bool recursive = true) {
    return {{"wanthidden", "true"},
            {"filespaceid", Narrow(filespaceId)},
            {"path", Narrow(path)},
            {"recursive", recursive ? "true" : "false"},
            {"wantaspects", "false"}};
  }

  StandIn::TestClient& m_client;
  const std::string m_ticket;
};

// The records of a JSON listing, whose entries carry their plain names below their folder's path.
void AppendRecords(const std::vector<DirEntry>& entries, const std::wstring& parent,
                   std::vector<RemoteFileInfo>& list) {
  for (const DirEntry& entry : entries) {
    // Each name is plain, so the parent is the folder directly above: "Old" is joined to
    // "/Work/Drawings".
    list.push_back(RemoteFileInfo::FromDirEntry(entry, parent));
    // A copy, not a reference into the list: the recursion appends to the same vector, which may
    // move its elements while this path is still in use as the parent.
    const std::wstring path = list.back().path;
    if (entry.type == DirEntry::kFolder) AppendRecords(entry.entries, path, list);
  }
}

class RemoteScanStandInTest : public StandIn::StandInTest {
 protected:
  // The client belongs to the base class and so exists before `calls` takes its reference to it.
  RemoteScanStandInTest() : calls(client, Alice()) {
    const std::string fs = StandIn::kProjects;
    service.Model().SeedFolder(fs, "/Work");
    service.Model().SeedFolder(fs, "/Work/Drawings");
    service.Model().SeedFolder(fs, "/Work/Drawings/Old");
    service.Model().SeedFile(fs, "/Work/plan.txt", "plan");
    service.Model().SeedFile(fs, "/Work/Drawings/front.dwg", "front view");
    service.Model().SeedFile(fs, "/Work/Drawings/Old/\xF0\x9F\x98\x80 sketch.png", "smile");
    service.Model().SeedFile(fs, "/Work/.hidden", "h", std::nullopt, true);
    service.Model().SeedFile(fs, "/Elsewhere.txt", "not below the mirror's folder");
    timing.cancelableWait = std::chrono::milliseconds(1);
    timing.cancelPoll = std::chrono::milliseconds(1);
  }

  // Builds the records the scan should give by way of the JSON listing, in the same form: relative
  // to /Work and sorted by id, so that the two lists can be compared by position.
  std::vector<RemoteFileInfo> ListedThroughDir() {
    std::vector<RemoteFileInfo> list;
    AppendRecords(calls.Dir(kFilespace, L"/Work"), L"/Work", list);
    // Done only once the whole tree is gathered, because AppendRecords builds each child's path
    // from the full path of its folder.
    for (RemoteFileInfo& record : list) record.MakeRelative(kFilespace, L"/Work");
    SortById(list);
    return list;
  }

  const std::wstring kFilespace = Common::FromUtf8(StandIn::kProjects);
  StandInServiceCalls calls;
  EngineTiming timing;
};

TEST_F(RemoteScanStandInTest, TheScannedTreeIsTheListedTreeAndAnUnchangedOneCostsOneRequest) {
  // No time is stored yet, so the first scan has nothing to compare with and must list the tree.
  RemoteDirScanner scanner(nullptr, nullptr, calls, kFilespace, L"/Work", Common::DateTime(), timing);
  std::vector<RemoteFileInfo> scanned;
  ASSERT_TRUE(scanner.Scan(scanned));
  const std::vector<RemoteFileInfo> listed = ListedThroughDir();
  // The two folders below /Work and its four files; /Work itself and /Elsewhere.txt are not among
  // them. The fixed number also keeps two empty lists from passing as equal.
  ASSERT_EQ(scanned.size(), 6u);
  ASSERT_EQ(scanned.size(), listed.size());
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    SCOPED_TRACE(Narrow(listed[i].path));
    EXPECT_TRUE(scanned[i].IsSameAs(listed[i]));
    EXPECT_EQ(scanned[i].isDirectory, listed[i].isDirectory);
  }
  std::set<std::wstring> paths;
  for (const auto& record : scanned) paths.insert(record.path);
  // Seeded as the four UTF-8 bytes F0 9F 98 80 and expected back as the one character U+1F600, so
  // the name survives the way through the request and the parser.
  EXPECT_TRUE(paths.count(L"/Drawings/Old/\U0001F600 sketch.png"));
  EXPECT_TRUE(paths.count(L"/.hidden"));
  // The time now held is what lets the next scan recognize the unchanged tree.
  EXPECT_FALSE(scanner.GetLastDirChange().IsNull());

  // Counts taken after the first scan and the JSON listing, so that the checks below measure only
  // what the later scans add.
  const std::size_t lastChanges = service.Requests().Count("lastdirchange");
  const std::size_t listings = service.Requests().Count("fastdir");
  std::vector<RemoteFileInfo> again;
  EXPECT_FALSE(scanner.Scan(again));
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(service.Requests().Count("lastdirchange"), lastChanges + 1);
  // Still the old count: the unchanged tree was not listed again.
  EXPECT_EQ(service.Requests().Count("fastdir"), listings);

  // A change deep in the tree is seen from the folder's time.
  service.Model().SeedFile(StandIn::kProjects, "/Work/Drawings/Old/new.txt", "new");
  std::vector<RemoteFileInfo> changed;
  ASSERT_TRUE(scanner.Scan(changed));
  // The six records from before and new.txt, three folders down from the filespace root.
  EXPECT_EQ(changed.size(), 7u);
  // One listing for the change, counted from the same base as above, so the unchanged scan in
  // between added none.
  EXPECT_EQ(service.Requests().Count("fastdir"), listings + 1);
}

}  // namespace
}  // namespace HVXSync
