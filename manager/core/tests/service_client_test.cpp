// The server edition's service client and its folder proxies against the double
// of the sync service, over the real pipe: what each operation sends, what it
// makes of the answer, of an answer of the wrong class, of an error answer and
// of a service that is not running; the proxies' snapshots and operations; and
// the safety of the pipe: no request twice once written whole, a time limit on
// every answer, no request to a service of an account other than root or the
// service's own.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeNames.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/QuillonSvcClientManager.h"
#include "manager/core/ServerSideSync.h"
#include "testing/servicedouble/QuillonServiceDouble.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"
#include "usertext/ExceptionText.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using HvxTesting::QuillonServiceDouble;
using Fault = QuillonServiceDouble::Fault;
using FaultKind = QuillonServiceDouble::FaultKind;

// Expected values are kept as narrow text, so that a failed comparison prints readable strings.
std::string U8(const std::wstring& text) { return Common::ToUtf8(text); }

// A folder as the service describes it, every field set apart from the others.
CHXVRequestMirrorInformation SampleMirror(const std::wstring& localPath) {
  // These numbers come back in the proxy test. They differ from each other so that two mixed-up
  // fields cannot pass for each other.
  HVXSync::MirrorProgressInfo progress;
  progress.done = 40;
  progress.total = 100;
  progress.rate = 12;
  progress.phase = HVXSync::MirrorProgressInfo::kTransferring;
  HVXSync::TransferStatistic statistic;
  statistic.filesChangedLocally = 4;
  statistic.errors = 1;
  HVXSync::PeriodicTransferStatistic periodic;
  periodic.transfers = 2;
  periodic.bytes = 2048;
  periodic.durations = {boost::posix_time::seconds(90)};
  // Positional arguments: the leading 3 is the state, the 2 the sync mode and 3725 the seconds to
  // the next sync. The single false at the end is the pending first pass.
  return CHXVRequestMirrorInformation(3, localPath, L"/docs", Common::DateTime(std::string("2026-12-01 10:00:00")),
                                      Common::DateTime(std::string("2026-11-30 09:30:00")), L"fs-1", L"Acme Ltd",
                                      L"Docs", L"Documents", true, 2, progress, 3725, true, statistic, periodic, true,
                                      false);
}

QuillonServiceDouble::State SampleState() {
  QuillonServiceDouble::State state;
  // loginState and loginResult contradict each other on purpose. IsLogged and GetLoginState are
  // answered from the first, Login from the second, so the table shows which one an answer was
  // made of.
  state.loginState = CHVXResIsLogged(true, L"member-7", L"org-id", L"acme", L"Acme Ltd");
  state.loginResult =
      CHVXResIsLogged(false, L"", L"", L"", L"", HVXClient::LoginError(L"The server id is not known.", 2));
  state.mirrors = {SampleMirror(L"/srv/a")};
  // The key is the folder and the path inside it, both absolute. A query has to give the same pair
  // to get the 3.
  state.pathStates[{L"/srv/a", L"/srv/a/x"}] = 3;
  state.serviceLog = {LogEventData(Common::LogIssuerInformation(L"Mirror", L"/srv/a"),
                                   CHVXReqLogEvent::Event(8, L"\\report.txt"), L"/srv/a")};
  Common::Progress progress;
  progress.done = 40;
  progress.total = 100;
  // A single transfer with id 9 and kind 6, 40 of 100 done. The GetObserverStats row prints these
  // numbers.
  state.operations = {
      CHVXResGetObserverStats::Stat(9, HVXClient::TransferInfo(6, L"/srv/a/f", L"/fs/f", 100), progress)};
  HVXClient::Records::Filespace filespace;
  filespace.fileSpaceId = L"fs-1";
  state.filespaces.filespaces = {filespace};
  HVXClient::Records::DirEntry a;
  a.entryName = L"a.txt";
  HVXClient::Records::DirEntry b;
  b.entryName = L"b";
  b.type = HVXClient::Records::DirEntry::kFolder;
  state.listings[{L"fs-1", L"/docs"}].entries = {a, b};
  state.member.memberId = L"server-member";
  state.organizations[L"org-id"] = HVXClient::Records::OrganizationInfo{L"org-id", L"Acme Ltd", L"acme", 5, false};
  state.features.features = {L"BatchDeletion"};
  state.application.currentVersion.version = L"2.0";
  return state;
}

// What a call raised, as the table cells write it.
std::string Raised() {
  // Works only inside a catch block: a bare throw raises the exception being handled again, and
  // with none at hand it would end the program. The handlers are tried in order, so the two
  // specific classes stand before std::exception, which would otherwise drop the reason and the
  // error number.
  try {
    throw;
  } catch (const ExErrorResponse& e) {
    return "raised ExErrorResponse: " + U8(e.GetMessage());
  } catch (const ExPipe& e) {
    // Reason first, then the error number, so "raised ExPipe 2 2" means GetReason() is 2 and
    // GetError() is 2.
    return "raised ExPipe " + std::to_string(e.GetReason()) + " " + std::to_string(e.GetError());
  } catch (const std::exception& e) {
    return std::string("raised ") + e.what();
  }
}

// The fields of a request, as the table's "sent" cells write them.
std::string Sent(const CHVXRequestBase& request) {
  using namespace PipeTag;
  // Requests with fields are recognised by dynamic_cast and written out. Those without fields
  // follow below by their exact type. A request that fits neither gives "another class", which no
  // row of the table expects, so a new request class needs a line here.
  if (const auto* r = dynamic_cast<const CHVXReqMirrorOperation*>(&request)) {
    return "MirrorOperation " + U8(r->m_path) + " " + std::to_string(r->m_operation);
  }
  if (const auto* r = dynamic_cast<const CHVXReqMirrorAdd*>(&request)) {
    return "MirrorAdd " +
           U8(r->m_localPath + L" " + r->m_filespaceId + L" " + r->m_remotePath + L" " + r->m_nameOrg + L" " +
              r->m_nameFilespace + L" " + r->m_titleFilespace) +
           " " + std::to_string(r->m_syncMode) + " " + (r->m_isAutomaticSync ? "auto" : "manual");
  }
  if (const auto* r = dynamic_cast<const CHVXReqExtractSyncStatistic*>(&request)) {
    return "ExtractSyncStatistic " + U8(r->m_path) + (r->m_flag ? " reset" : " keep");
  }
  if (const auto* r = dynamic_cast<const CHVXReqMirrorGetPathState*>(&request)) {
    return "MirrorGetPathState " + U8(r->m_path + L" " + r->m_path2);
  }
  if (const auto* r = dynamic_cast<const CHVXReqLogEvent*>(&request)) {
    return "LogEvent " + std::to_string(r->m_event.m_code) + " " +
           U8(r->m_event.m_path + L" [" + r->m_event.m_text + L"] " + r->m_issuerName + L" " + r->m_issuerInstance);
  }
  if (const auto* r = dynamic_cast<const CHVXReqAbortOperation*>(&request)) {
    return "AbortOperation " + std::to_string(r->m_id);
  }
  // The request for the filespaces travels as a CHVXResBool, a class otherwise named like an
  // answer. The tag is what marks it as this request.
  if (const auto* r = dynamic_cast<const CHVXResBool<GetFileSpacesMethod>*>(&request)) {
    return std::string("GetFileSpaces ") + (r->m_value ? "true" : "false");
  }
  if (const auto* r = dynamic_cast<const CHVXReqDir*>(&request)) {
    return "Dir " + U8(r->m_filespaceId + L" " + r->m_path) + " " + std::to_string(r->m_mode);
  }
  if (const auto* r = dynamic_cast<const CHVXReqFSpacePath<MkDirMethod>*>(&request)) {
    return "MkDir " + U8(r->m_filespaceId + L" " + r->m_path);
  }
  if (const auto* r = dynamic_cast<const CHVXReqFSpacePathPath<RenMethod>*>(&request)) {
    return "Ren " + U8(r->m_filespaceId + L" " + r->m_path + L" " + r->m_path2);
  }
  if (const auto* r = dynamic_cast<const CHVXReqGetOrganization*>(&request)) {
    return "GetOrganization " + U8(r->m_orgId);
  }
  // The password read back from the journal is eight stars, although the table's call passes seven
  // characters. The expected text therefore shows neither the password nor its length.
  if (const auto* r = dynamic_cast<const CHVXReqCreateServerId*>(&request)) {
    return "CreateServerId " +
           U8(r->m_memberId + L" " + r->m_organization + L" " + r->m_password + L" " + r->m_serverId) +
           (r->m_force ? " force" : "");
  }
  if (const auto* r = dynamic_cast<const CHVXReqHvxManagerRunning*>(&request)) {
    return std::string("HvxManagerRunning ") + (r->m_running ? "true" : "false");
  }
  // typeid of a reference to a polymorphic object gives the class of the object itself, and the
  // comparison is exact: a class derived from one of these would not match.
  const std::type_index type(typeid(request));
  if (type == typeid(CHVXReqNoParams<IsLogged>)) return "IsLogged";
  if (type == typeid(CHVXReqNoParams<LoginMethod>)) return "Login";
  if (type == typeid(CHVXReqNoParams<LogoffMethod>)) return "Logoff";
  if (type == typeid(CHVXReqMirrorGetList)) return "MirrorGetList";
  if (type == typeid(CHVXReqClearLog)) return "ClearLog";
  if (type == typeid(CHVXReqNoParams<CHVXReqServiceLog>)) return "ServiceLog";
  if (type == typeid(CHVXReqGetObserverStats)) return "GetObserverStats";
  if (type == typeid(CHVXReqNoParams<GetMemberMethod>)) return "GetMember";
  if (type == typeid(CHVXReqNoParams<GetFeaturesMethod>)) return "GetFeatures";
  if (type == typeid(CHVXReqNoParams<GetApplicationInformationMethod>)) return "GetApplicationInformation";
  return "another class";
}

using IpcTest::ScopedPipeRoot;

// Each test gets a running double filled with SampleState() under a pipe root of its own. The
// members depend on their order: the root is there before the double listens, the name is set
// before the double and the client use it, and they are destroyed the other way round.
class ServiceClientTest : public ::testing::Test {
 protected:
  ServiceClientTest() {
    m_service.Update([](QuillonServiceDouble::State& state) { state = SampleState(); });
    m_service.Start();
  }

  // The request the last call sent.
  std::string LastSent() const {
    // An answer follows the reading of its request, so once a call has returned an answer its
    // request is in the journal. The result "nothing" tells an empty journal from a request of an
    // unknown class.
    const auto journal = m_service.Journal();
    return journal.empty() ? "nothing" : Sent(*journal.back());
  }

  ScopedPipeRoot m_root;
  // A pipe of the user's: the tests run as any user. The machine's service pipe
  // has a test of its own.
  const std::wstring m_name = L"\\\\.\\pipe\\HVXQuillonDouble";
  QuillonServiceDouble m_service{m_name};
  // The limit of 20 seconds is far above what a served call takes, so a slow machine does not fail
  // these tests. The test of the time-out makes its own client with a short limit. The pointer is
  // shared because the folder list and its proxies use the same client.
  const std::shared_ptr<CQuillonSvcClientManager> m_client =
      std::make_shared<CQuillonSvcClientManager>(m_name, std::chrono::milliseconds(20s));
};

// One operation of the client: what it gives (or raises) with the usual answer,
// with an answer of the wrong class, with the service's error answer and
// without a service, and what it sent.
struct OperationCase {
  // Shown by SCOPED_TRACE when a row fails, since many rows share the same expectations.
  const char* name;
  // The class of the request under which the row's faults are set. It is held as a type_index
  // because the rows differ in type while one loop sets the faults for them.
  std::type_index request;
  std::function<std::string(CQuillonSvcClientManager&)> call;
  // Compared with LastSent() after the usual answer, so it must follow the format of Sent().
  std::string sent;
  // The four results are text, whether the call returned or raised. A call that hides a failure
  // shows its default here, one that does not shows the line made by Raised().
  std::string answered;
  std::string wrongClass;
  std::string errorAnswer;
  std::string notRunning;
};

std::string Flag(bool value) { return value ? "true" : "false"; }
// For operations without a result: reaching this text means that nothing was raised.
const std::string kDone = "done";
// The text the double sends when a fault of the kind kErrorAnswer names none of its own.
const std::string kRefused = "raised ExErrorResponse: The service refused the request.";
// Raised on the client's side: the service did answer, but with the wrong class. Two rows,
// MirrorOperation and MirrorAdd, expect it; the others take such an answer as empty, as a default
// or as done.
const std::string kUnexpected = "raised ExErrorResponse: The sync service gave an unexpected answer.";
const std::string kNoService = "raised ExPipe 2 2";

// Read across a row to see an operation's contract. Some calls pass the service's error and a
// missing service on to the caller; others, such as IsLogged, MirrorGetList or LogEvent, give a
// default or do nothing, and their callers get no sign of the failure. A change from one kind to
// the other shows up in the last two columns.
std::vector<OperationCase> OperationCases() {
  using namespace PipeTag;
  using Client = CQuillonSvcClientManager;
  // Turns a call without a result into one that gives kDone. The call is copied into the returned
  // function, because the row outlives this lambda's argument.
  const auto done = [](std::function<void(Client&)> call) {
    return [call](Client& client) {
      call(client);
      return kDone;
    };
  };
  return {
      {"GetLoginState", typeid(CHVXReqNoParams<IsLogged>),
       [](Client& c) {
         // The dashes are there to be overwritten. "false - -" in the failure columns shows that
         // the output strings are left as the caller had them.
         std::wstring member = L"-";
         std::wstring organization = L"-";
         const bool logged = c.GetLoginState(member, organization);
         return Flag(logged) + " " + U8(member + L" " + organization);
       },
       "IsLogged", "true member-7 acme", "false - -", "false - -", "false - -"},
      {"IsLogged", typeid(CHVXReqNoParams<IsLogged>), [](Client& c) { return Flag(c.IsLogged()); }, "IsLogged", "true",
       "false", "false", "false"},
      {"Login", typeid(CHVXReqNoParams<LoginMethod>),
       [](Client& c) {
         // Filled beforehand for the same reason. The usual answer replaces both parts, giving
         // "The server id is not known." and 2; on a failure the caller's "before" and 1 remain,
         // so a caller should start with the error it wants to show.
         HVXClient::LoginError error(L"before", 1);
         const bool logged = c.Login(error);
         return Flag(logged) + " " + U8(error.GetMessage()) + " " + std::to_string(error.GetCode());
       },
       "Login", "false The server id is not known. 2", "false before 1", "false before 1", "false before 1"},
      {"Logoff", typeid(CHVXReqNoParams<LogoffMethod>), done([](Client& c) { c.Logoff(); }), "Logoff", kDone, kDone,
       kRefused, kNoService},
      {"MirrorOperation", typeid(CHVXReqMirrorOperation),
       [](Client& c) {
         // The general call raises on each kind of failure. The named ones at the end of the
         // table, SyncNow to SetAutomaticSync, send the same request class with other codes and
         // raise nothing.
         const auto info = c.MirrorOperation(L"/srv/a", CHVXReqMirrorOperation::kSyncNow);
         return U8(info.m_localPath) + " " + std::to_string(info.m_status);
       },
       "MirrorOperation /srv/a 1", "/srv/a 3", kUnexpected, kRefused, kNoService},
      {"MirrorAdd", typeid(CHVXReqMirrorAdd),
       [](Client& c) {
         // The description returned is the service's, not an echo of the arguments: the status 1
         // was not passed in. The false at the end becomes "manual" in the sent text.
         const auto info =
             c.MirrorAdd(L"/srv/new", L"fs-1", L"/docs/new", L"Acme Ltd", L"Docs", L"Documents", 2, false);
         return U8(info.m_localPath + L" " + info.m_remotePath) + " " + std::to_string(info.m_status);
       },
       "MirrorAdd /srv/new fs-1 /docs/new Acme Ltd Docs Documents 2 manual", "/srv/new /docs/new 1", kUnexpected,
       kRefused, kNoService},
      {"MirrorGetList", typeid(CHVXReqMirrorGetList),
       [](Client& c) {
         // The brackets make an empty list visible as "[]", which is also what the failures give.
         // A caller cannot tell them from a service without folders.
         std::string paths = "[";
         for (const auto& info : c.MirrorGetList()) paths += U8(info.m_localPath) + ";";
         return paths + "]";
       },
       "MirrorGetList", "[/srv/a;]", "[]", "[]", "[]"},
      {"ExtractSyncStatistic", typeid(CHVXReqExtractSyncStatistic),
       [](Client& c) {
         // The result can be empty and has to be tested before use. "none" covers a wrong answer,
         // an error answer and a missing service alike.
         const auto statistic = c.ExtractSyncStatistic(L"/srv/a", true);
         return statistic ? "files " + std::to_string(statistic->filesChangedLocally) + " errors " +
                                std::to_string(statistic->errors)
                          : std::string("none");
       },
       "ExtractSyncStatistic /srv/a reset", "files 4 errors 1", "none", "none", "none"},
      {"GetMirrorPathState", typeid(CHVXReqMirrorGetPathState),
       [](Client& c) { return std::to_string(c.GetMirrorPathState(L"/srv/a", L"/srv/a/x")); },
       "MirrorGetPathState /srv/a /srv/a/x", "3", "0", "0", "0"},
      {"LogEvent", typeid(CHVXReqLogEvent),
       done([](Client& c) { c.LogEvent(CHVXReqLogEvent::Event(8, L"\\a.txt"), L"Manager", L"front end"); }),
       "LogEvent 8 \\a.txt [] Manager front end", kDone, kDone, kDone, kDone},
      {"ClearLog", typeid(CHVXReqClearLog), done([](Client& c) { c.ClearLog(); }), "ClearLog", kDone, kDone, kRefused,
       kNoService},
      {"GetServiceLogEvents", typeid(CHVXReqNoParams<CHVXReqServiceLog>),
       [](Client& c) {
         // One element is put in first to see what becomes of it. The usual answer replaces it,
         // giving "/srv/a \report.txt;" alone. On a failure it remains, printed as "kept ;"
         // because its event has no path.
         std::list<LogEventData> events(1);
         events.front().m_mirrorPath = L"kept";
         c.GetServiceLogEvents(events);
         std::string listed;
         for (const auto& event : events) listed += U8(event.m_mirrorPath + L" " + event.m_event.m_path) + ";";
         return listed;
       },
       "ServiceLog", "/srv/a \\report.txt;", "kept ;", "kept ;", "kept ;"},
      {"GetObserverStats", typeid(CHVXReqGetObserverStats),
       [](Client& c) {
         // Unlike the list of log events, this vector is added to: the element put in first stays
         // and the answer's transfer follows it, so the size is 2. On a failure the size is still
         // 1.
         std::vector<Common::Observer::Stat> stats(1);
         c.GetObserverStats(stats);
         std::string listed = std::to_string(stats.size());
         // Starts at 1 because the element at 0 is the one put in above. It holds no TransferInfo,
         // and the any_cast to a reference would throw on it.
         for (std::size_t i = 1; i < stats.size(); ++i) {
           const auto& transfer = boost::any_cast<const HVXClient::TransferInfo&>(stats[i].information);
           listed += " " + std::to_string(stats[i].id) + " " + std::to_string(transfer.kind) + " " +
                     U8(transfer.path + L" " + transfer.path2) + " " + std::to_string(transfer.size) + " " +
                     std::to_string(stats[i].progress.done) + "/" + std::to_string(stats[i].progress.total);
         }
         return listed;
       },
       "GetObserverStats", "2 9 6 /srv/a/f /fs/f 100 40/100", "1", "1", "1"},
      {"AbortOperation", typeid(CHVXReqAbortOperation), done([](Client& c) { c.AbortOperation(9); }),
       "AbortOperation 9", kDone, kDone, kDone, kDone},
      {"GetFileSpaces", typeid(CHVXResBool<GetFileSpacesMethod>),
       [](Client& c) {
         // Two elements that must not survive. The usual answer leaves just "fs-1", and an answer
         // of the wrong class leaves nothing, so here the vector is emptied even without a usable
         // answer.
         std::vector<HVXClient::Records::Filespace> filespaces(2);
         c.GetFileSpaces(filespaces, true);
         std::string listed = "[";
         for (const auto& filespace : filespaces) listed += U8(filespace.fileSpaceId) + ";";
         return listed + "]";
       },
       "GetFileSpaces true", "[fs-1;]", "[]", kRefused, kNoService},
      {"Dir", typeid(CHVXReqDir),
       [](Client& c) {
         // Emptied in the same way as the filespaces. The 1 at the end of the sent text is a mode
         // the client adds by itself; the call does not pass one.
         std::vector<HVXClient::Records::DirEntry> entries(3);
         c.Dir(entries, L"fs-1", L"/docs");
         std::string listed = "[";
         for (const auto& entry : entries) listed += U8(entry.entryName) + ";";
         return listed + "]";
       },
       "Dir fs-1 /docs 1", "[a.txt;b;]", "[]", kRefused, kNoService},
      {"MkDir", typeid(CHVXReqFSpacePath<MkDirMethod>), done([](Client& c) { c.MkDir(L"fs-1", L"/docs/new"); }),
       "MkDir fs-1 /docs/new", kDone, kDone, kRefused, kNoService},
      {"Ren", typeid(CHVXReqFSpacePathPath<RenMethod>), done([](Client& c) { c.Ren(L"fs-1", L"/docs/a", L"/docs/b"); }),
       "Ren fs-1 /docs/a /docs/b", kDone, kDone, kRefused, kNoService},
      {"GetMember", typeid(CHVXReqNoParams<GetMemberMethod>),
       [](Client& c) { return "[" + U8(c.GetMember().memberId) + "]"; }, "GetMember", "[server-member]", "[]", kRefused,
       kNoService},
      {"GetOrganization", typeid(CHVXReqGetOrganization),
       [](Client& c) {
         // For an answer of the wrong class the caller gets an empty record, printed as "[] 0",
         // and no exception. The zero for the folder limit is then a default and not the
         // organization's figure.
         const auto organization = c.GetOrganization(L"org-id");
         return "[" + U8(organization.title) + "] " + std::to_string(organization.maxsyncfolders);
       },
       "GetOrganization org-id", "[Acme Ltd] 5", "[] 0", kRefused, kNoService},
      {"GetFeatures", typeid(CHVXReqNoParams<GetFeaturesMethod>),
       [](Client& c) {
         std::string listed = "[";
         for (const auto& feature : c.GetFeatures()) listed += U8(feature) + ";";
         return listed + "]";
       },
       "GetFeatures", "[BatchDeletion;]", "[]", kRefused, kNoService},
      {"GetApplicationInformation", typeid(CHVXReqNoParams<GetApplicationInformationMethod>),
       [](Client& c) { return "[" + U8(c.GetApplicationInformation().currentVersion.version) + "]"; },
       "GetApplicationInformation", "[2.0]", "[]", kRefused, kNoService},
      {"CreateServerId", typeid(CHVXReqCreateServerId),
       done([](Client& c) { c.CreateServerId(L"admin", L"acme", L"s3cret!", L"server-1", true); }),
       "CreateServerId admin acme ******** server-1 force", kDone, kDone, kRefused, kNoService},
      {"HvxManagerRunning", typeid(CHVXReqHvxManagerRunning), done([](Client& c) { c.HvxManagerRunning(); }),
       "HvxManagerRunning true", kDone, kDone, kDone, kDone},
      {"SyncNow", typeid(CHVXReqMirrorOperation), done([](Client& c) { c.SyncNow(L"/srv/a"); }),
       "MirrorOperation /srv/a 1", kDone, kDone, kDone, kDone},
      {"CancelSync", typeid(CHVXReqMirrorOperation), done([](Client& c) { c.CancelSync(L"/srv/a"); }),
       "MirrorOperation /srv/a 2", kDone, kDone, kDone, kDone},
      {"RestartMirror", typeid(CHVXReqMirrorOperation), done([](Client& c) { c.RestartMirror(L"/srv/a"); }),
       "MirrorOperation /srv/a 3", kDone, kDone, kDone, kDone},
      {"RemoveMirror", typeid(CHVXReqMirrorOperation), done([](Client& c) { c.RemoveMirror(L"/srv/a"); }),
       "MirrorOperation /srv/a 4", kDone, kDone, kDone, kDone},
      {"StopMirror", typeid(CHVXReqMirrorOperation), done([](Client& c) { c.StopMirror(L"/srv/a"); }),
       "MirrorOperation /srv/a 5", kDone, kDone, kDone, kDone},
      {"SetAutomaticSync on", typeid(CHVXReqMirrorOperation),
       done([](Client& c) { c.SetAutomaticSync(L"/srv/a", true); }), "MirrorOperation /srv/a 7", kDone, kDone, kDone,
       kDone},
      {"SetAutomaticSync off", typeid(CHVXReqMirrorOperation),
       done([](Client& c) { c.SetAutomaticSync(L"/srv/a", false); }), "MirrorOperation /srv/a 8", kDone, kDone, kDone,
       kDone},
  };
}

TEST_F(ServiceClientTest, EachOperationSendsItsRequestAndHandlesEachKindOfAnswer) {
  for (const OperationCase& operation : OperationCases()) {
    SCOPED_TRACE(operation.name);
    // Restores the sample state before each call, because some operations change it: MirrorAdd
    // adds a folder, RemoveMirror takes one away and ExtractSyncStatistic resets a statistic.
    const auto run = [&] {
      m_service.Update([](QuillonServiceDouble::State& state) { state = SampleState(); });
      try {
        return operation.call(*m_client);
      } catch (...) {
        // Called from within the handler, as Raised() needs an exception in progress.
        return Raised();
      }
    };
    // Cleared once per row, before the served call, so that the last request and the count of one
    // belong to this call alone.
    m_service.ClearJournal();
    EXPECT_EQ(run(), operation.answered) << "the usual answer";
    EXPECT_EQ(LastSent(), operation.sent);
    EXPECT_EQ(m_service.Journal().size(), 1u) << "one request";

    m_service.SetFault(operation.request, Fault{FaultKind::kWrongClass});
    EXPECT_EQ(run(), operation.wrongClass) << "an answer of another class";
    // Takes the place of the wrong-class fault set for the same request.
    m_service.SetFault(operation.request, Fault{FaultKind::kErrorAnswer});
    EXPECT_EQ(run(), operation.errorAnswer) << "the service's error answer";
    m_service.ClearFaults();

    m_service.Stop();
    EXPECT_EQ(run(), operation.notRunning) << "no service";
    // Started again for the next row, whose first call expects a running service.
    m_service.Start();
  }
}

// The snapshot a proxy reports, field by field, from the description the
// service gave.
TEST_F(ServiceClientTest, AProxyReportsTheServicesDescriptionOfItsFolder) {
  // No notify handler is passed, as nothing in this test reports to one. The tests of removal and
  // of events pass a real one.
  const auto sync = CreateServerSideSync(nullptr, m_client);
  const auto mirrors = sync->GetMirrors();
  ASSERT_EQ(mirrors.size(), 1u);
  // The vector holds the owning pointers and must outlive this reference.
  HVXSync::IMirror& mirror = *mirrors[0];
  const CHXVRequestMirrorInformation expected = SampleMirror(L"/srv/a");
  EXPECT_EQ(mirror.GetLogIssuerName(), L"ServerSideMirror");
  // The instance stays empty. The folder's path, which the service uses as the instance of its own
  // mirror events, is not repeated here.
  EXPECT_EQ(mirror.GetLogIssuerInstance(), L"");
  EXPECT_EQ(mirror.GetStatus().state, 3);
  EXPECT_TRUE(mirror.GetStatus().errors.empty());
  EXPECT_EQ(mirror.GetLocalPath(), L"/srv/a");
  EXPECT_EQ(mirror.GetRemotePath(), L"/docs");
  EXPECT_EQ(mirror.GetFilespaceId(), L"fs-1");
  EXPECT_EQ(mirror.GetSyncMode(), 2);
  EXPECT_EQ(mirror.GetLastSyncTime(), expected.m_lastSyncTime);
  EXPECT_EQ(mirror.GetLastSuccessfulSyncTime(), expected.m_lastSuccessfulSyncTime);
  EXPECT_TRUE(mirror.IsSyncing());
  // The names are copied into the info, while its two times stay unset. The times have to be read
  // from the proxy itself, as above.
  const HVXSync::IMirror::Info info = mirror.GetInfo();
  EXPECT_EQ(info.nameOrg, L"Acme Ltd");
  EXPECT_EQ(info.nameFilespace, L"Docs");
  EXPECT_EQ(info.titleFilespace, L"Documents");
  EXPECT_EQ(info.lastSyncTime, Common::DateTime()) << "the info's times stay unset";
  EXPECT_EQ(info.lastSuccessfulSyncTime, Common::DateTime());
  EXPECT_TRUE(mirror.IsAutomaticSync());
  const HVXSync::MirrorProgressInfo progress = mirror.GetProgressInfo();
  EXPECT_EQ(progress.done, 40);
  EXPECT_EQ(progress.total, 100);
  EXPECT_EQ(progress.rate, 12);
  EXPECT_EQ(progress.phase, HVXSync::MirrorProgressInfo::kTransferring);
  // 3725 seconds are 3600 + 120 + 5.
  EXPECT_EQ(mirror.GetTimeToNextSync(), 1h + 2min + 5s);
  // With false the proxy answers from its description. The test of the statistic covers true.
  EXPECT_EQ(mirror.GetTransferStatistic(false), expected.m_statistic);
  const HVXSync::PeriodicTransferStatistic periodic = mirror.GetPeriodicTransferStatistic();
  EXPECT_EQ(periodic.transfers, 2);
  EXPECT_EQ(periodic.bytes, 2048);
  // The description holds a list of durations with a single one of 90 seconds, and TransferTime()
  // gives that as the span.
  EXPECT_EQ(periodic.TransferTime(), boost::posix_time::seconds(90)) << "the hour's transfer time, one span";
  EXPECT_TRUE(mirror.HasCanceledOperations());
  EXPECT_FALSE(mirror.IsFirstPassPending());
}

TEST_F(ServiceClientTest, TheTimeToTheNextSyncIsTheServicesSecondsAsHoursMinutesAndSeconds) {
  // A number beyond any duration in milliseconds stops at the last whole second
  // of one.
  const std::chrono::milliseconds longest(std::chrono::milliseconds::max().count() / 1000 * 1000);
  // The edges to keep: -1 gives zero, yet the lowest number gives the negative limit, so zero is
  // not the answer to each negative number. Three days and a second come out as 72 hours and a
  // second, since the hours do not wrap at 24. Multiplying the largest number by 1000 without a
  // check would overflow.
  const struct {
    std::int64_t seconds;
    std::chrono::milliseconds expected;
  } cases[] = {
      {3725, 1h + 2min + 5s},
      {-1, 0ms},
      {0, 0ms},
      {59, 59s},
      {86400 * 3 + 1, 72h + 1s},
      {std::numeric_limits<std::int64_t>::max(), longest},
      {std::numeric_limits<std::int64_t>::min(), -longest},
  };
  // The factory returns the interface, but CreateServerSideMirror needs the concrete class. The
  // cast is not checked at run time and holds as long as the factory makes a ServerSideSync.
  const auto sync = std::static_pointer_cast<ServerSideSync>(CreateServerSideSync(nullptr, m_client));
  m_service.ClearJournal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    CHXVRequestMirrorInformation information = SampleMirror(L"/srv/a");
    information.m_secondsToNextSync = c.seconds;
    // The proxy is made straight from a description, without asking for the list, so the journal
    // can stay empty to the end.
    EXPECT_EQ(CreateServerSideMirror(sync, information)->GetTimeToNextSync(), c.expected);
  }
  EXPECT_TRUE(m_service.Journal().empty()) << "the snapshot answers by itself";
}

// Notify handler that records what the proxies tell it.
class RecordingNotifyHandler final : public HVXSync::ISync::NotifyHandler {
 public:
  // Not recorded. No test here expects anything of the two status calls.
  void OnMirrorStatus(HVXSync::IMirror*) override {}
  void OnMirrorStateChanged(HVXSync::IMirror*) override {}
  // The pointer is kept to be compared with the proxy's address. The handler does not own it, so
  // the test must keep the proxy alive.
  void OnMirrorRemoved(HVXSync::IMirror* mirror) override { removed.push_back(mirror); }
  void OnEvent(HVXSync::IMirror* mirror, const CHVXReqLogEvent::Event& event) override {
    events.emplace_back(mirror, event.m_code);
  }

  std::vector<HVXSync::IMirror*> removed;
  std::vector<std::pair<HVXSync::IMirror*, int>> events;
};

// Remove asks the service once (code 4) and then tells the manager the proxy is
// gone, whatever the service made of it.
TEST_F(ServiceClientTest, RemoveAsksTheServiceThenTellsTheManagerEvenWhenTheServiceFailed) {
  // The number says how many requests the service must have read. It is 1 when the service closes
  // without an answer, so the removal is not sent twice, and 0 when nobody listens.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::size_t requests;
  } cases[] = {
      {"served", [] {}, 1},
      {"error answer", [&] { m_service.SetFault<CHVXReqMirrorOperation>(Fault{FaultKind::kErrorAnswer}); }, 1},
      {"closed unanswered", [&] { m_service.SetFault<CHVXReqMirrorOperation>(Fault{FaultKind::kCloseAfterReading}); },
       1},
      {"not running", [&] { m_service.Stop(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler for each case, so a single entry in its list means one notice. It is declared
    // before the sync that points to it and therefore outlives it.
    RecordingNotifyHandler handler;
    const auto sync = CreateServerSideSync(&handler, m_client);
    const auto mirrors = sync->GetMirrors();
    ASSERT_EQ(mirrors.size(), 1u);
    m_service.ClearJournal();
    // Applied after the list was fetched, since a proxy is needed before the service can fail it.
    c.arrange();
    // The proxy is handed its own owning pointer.
    mirrors[0]->Remove(mirrors[0]);
    const auto sent = m_service.Received<CHVXReqMirrorOperation>();
    ASSERT_EQ(sent.size(), c.requests);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].m_path, L"/srv/a");
      EXPECT_EQ(sent[0].m_operation, CHVXReqMirrorOperation::kRemove);
    }
    // The same in each of the four cases: the manager must drop the folder even when the service
    // could not be asked.
    EXPECT_EQ(handler.removed, std::vector<HVXSync::IMirror*>{mirrors[0].get()});
    // Back to the starting point for the next case. The served removal took the folder out of the
    // double's state, and without the sample state the next list would be empty. Start() is also
    // called in the cases that never stopped the service.
    m_service.ClearFaults();
    m_service.Start();
    m_service.Update([](QuillonServiceDouble::State& state) { state = SampleState(); });
  }
}

TEST_F(ServiceClientTest, TheProxysOperationsGoToTheServiceAndTheSnapshotStays) {
  RecordingNotifyHandler handler;
  const auto sync = CreateServerSideSync(&handler, m_client);
  // at() throws on an empty list, so a failed fetch ends the test here and not at a null access
  // later.
  const auto mirror = sync->GetMirrors().at(0);
  m_service.ClearJournal();

  // Off, on and off again, so that both codes are seen and the last value, off, differs from the
  // snapshot's.
  mirror->SetAutomaticSync(false);
  mirror->SetAutomaticSync(true);
  mirror->SetAutomaticSync(false);
  mirror->SyncNow();
  mirror->CancelSync();
  mirror->Restart(mirror);
  mirror->Stop();
  std::vector<int> codes;
  for (const auto& request : m_service.Received<CHVXReqMirrorOperation>()) {
    EXPECT_EQ(request.m_path, L"/srv/a");
    codes.push_back(request.m_operation);
  }
  // In the order of the calls: off 8, on 7, off 8, sync 1, cancel 2, restart 3, stop 5. Code 4,
  // the removal, has its own test.
  EXPECT_EQ(codes, (std::vector<int>{8, 7, 8, 1, 2, 3, 5}));
  EXPECT_TRUE(mirror->IsAutomaticSync()) << "the proxy keeps its snapshot";
  // To show a changed setting, the manager has to fetch the list again; the old proxy will not
  // follow.
  EXPECT_FALSE(sync->GetMirrors().at(0)->IsAutomaticSync()) << "a new list shows the service's state";

  // What the proxy does by itself: nothing reaches the service.
  m_service.ClearJournal();
  // Accepted without effect, as the path checked below is still "/srv/a".
  mirror->Relocate(mirror, L"/srv/elsewhere");
  HVXSync::IMirror::Info record;
  Common::ClassSerializator<HVXSync::IMirror::Info> recordSerializer(record);
  mirror->SaveRecord(L"UI_conf", recordSerializer);
  // False even though a record of this name was saved one line above: the proxy keeps no records,
  // and the caller has to manage with its defaults.
  EXPECT_FALSE(mirror->LoadRecord(L"UI_conf", recordSerializer));
  EXPECT_EQ(mirror->GetLocalPath(), L"/srv/a");
  // The event goes to the notify handler together with the proxy it concerns, and not to the
  // service's log.
  mirror->OnLogEvent(CHVXReqLogEvent::Event(8, L"\\a.txt"));
  EXPECT_EQ(handler.events, (std::vector<std::pair<HVXSync::IMirror*, int>>{{mirror.get(), 8}}));
  EXPECT_TRUE(m_service.Journal().empty());
}

TEST_F(ServiceClientTest, TheTransferStatisticIsTheServicesOnlyWhenReset) {
  const auto sync = CreateServerSideSync(nullptr, m_client);
  const auto mirror = sync->GetMirrors().at(0);
  // Differs from the snapshot, which has 4 local changes and 1 error, so the result tells where a
  // statistic came from.
  HVXSync::TransferStatistic fresh;
  fresh.filesChangedRemotely = 11;
  m_service.Update([&](QuillonServiceDouble::State& state) { state.mirrors[0].m_statistic = fresh; });
  m_service.ClearJournal();

  EXPECT_EQ(mirror->GetTransferStatistic(false), SampleMirror(L"/srv/a").m_statistic);
  EXPECT_TRUE(m_service.Journal().empty()) << "without reset the service is not asked";

  // Asking with true reads and resets in one request. The figures are gone from the service
  // afterwards, so a caller that drops the result loses them.
  EXPECT_EQ(mirror->GetTransferStatistic(true), fresh);
  const auto asked = m_service.Received<CHVXReqExtractSyncStatistic>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].m_path, L"/srv/a");
  EXPECT_TRUE(asked[0].m_flag);
  EXPECT_EQ(m_service.GetState().mirrors[0].m_statistic, HVXSync::TransferStatistic{}) << "reset in the service";

  m_service.Stop();
  // The fallback is the snapshot from the time the list was made. The figures fetched above were
  // not stored in the proxy.
  EXPECT_EQ(mirror->GetTransferStatistic(true), SampleMirror(L"/srv/a").m_statistic) << "no service: the snapshot's";
  // Without a service the state of a path is 0 and the list is empty. Neither call raises, so
  // callers see no difference from a real 0 or a service without folders.
  EXPECT_EQ(mirror->GetPathState(L"/srv/a/x"), 0);
  EXPECT_TRUE(sync->GetMirrors().empty());
}

TEST_F(ServiceClientTest, AddMirrorMakesAProxyOfTheNewFolderOrNothing) {
  const auto sync = CreateServerSideSync(nullptr, m_client);
  // The service is sent the three names. The creation time given here does not appear in the
  // request's text below.
  HVXSync::IMirror::Info info{
      L"Acme Ltd", L"Docs", L"Documents", Common::DateTime(std::string("2026-01-01 00:00:00")), {}};
  const auto added = sync->AddMirror(L"/srv/new", L"fs-1", L"/docs/new", info, 1, true, true);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetLocalPath(), L"/srv/new");
  // The state 1 comes from the description in the service's answer, from which the proxy is built.
  EXPECT_EQ(added->GetStatus().state, 1);
  EXPECT_EQ(LastSent(), "MirrorAdd /srv/new fs-1 /docs/new Acme Ltd Docs Documents 1 auto");

  // The client's MirrorAdd raises in both cases, and the folder list turns that into a null
  // pointer. A missing service gives the same below, so the caller learns that the add failed but
  // not why.
  for (const FaultKind refusal : {FaultKind::kErrorAnswer, FaultKind::kWrongClass}) {
    m_service.SetFault<CHVXReqMirrorAdd>(Fault{refusal});
    EXPECT_EQ(sync->AddMirror(L"/srv/other", L"fs-1", L"/x", info, 1, true, false), nullptr);
  }
  m_service.Stop();
  EXPECT_EQ(sync->AddMirror(L"/srv/other", L"fs-1", L"/x", info, 1, true, false), nullptr);
}

// An event with a cause: the cause stays behind, its text for the user travels
// in the event's text.
TEST_F(ServiceClientTest, ALoggedEventCarriesTheTextOfItsCause) {
  // This form of the event takes a cause, and its level comes out as Error without being passed.
  CHVXReqLogEvent::Event event(55, L"\\report.txt", std::make_shared<ExInternalError>(5, DWORD{109}));
  m_client->LogEvent(event, L"Manager", L"");
  const auto sent = m_service.Received<CHVXReqLogEvent>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m_event.m_code, 55);
  EXPECT_EQ(sent[0].m_event.m_level, CHVXReqLogEvent::Event::Error);
  EXPECT_EQ(sent[0].m_event.m_path, L"\\report.txt");
  // Needed beside the next check: if the text function gave an empty string, two empty texts would
  // compare equal.
  EXPECT_FALSE(sent[0].m_event.m_text.empty());
  // Compared with what the text function gives for an equal exception, so the test does not depend
  // on the wording.
  EXPECT_EQ(sent[0].m_event.m_text, ExceptionToUserText(ExInternalError(5, DWORD{109})));
}

// A restarted service: the pooled connection is dead before the request is
// written, so the request goes once more on a new connection and reaches the
// service once.
TEST_F(ServiceClientTest, AServiceRestartedBetweenTwoCallsGetsTheSecondOnce) {
  const auto sync = CreateServerSideSync(nullptr, m_client);
  // Fetching the list leaves a connection in the client's pool. Without it the add would simply
  // open a new one and the dead connection would not be met.
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  m_service.Stop();
  m_service.Start();
  // After the restart, so that the count below covers the add alone.
  m_service.ClearJournal();
  HVXSync::IMirror::Info info{L"Acme Ltd", L"Docs", L"Documents", {}, {}};
  // Sending again is allowed here because nothing of the request had been written. The next test
  // shows the opposite case.
  EXPECT_NE(sync->AddMirror(L"/srv/new", L"fs-1", L"/docs/new", info, 1, true, false), nullptr);
  EXPECT_EQ(m_service.Received<CHVXReqMirrorAdd>().size(), 1u);
}

// A service that took the request and closed without answering may have carried
// it out: the add is not sent again, and the manager hears no mirror.
TEST_F(ServiceClientTest, AConnectionClosedAfterTheAddWasReadIsNotRetried) {
  const auto sync = CreateServerSideSync(nullptr, m_client);
  ASSERT_EQ(sync->GetMirrors().size(),
            1u);  // a pooled connection, as in a running manager
  // The double reads the request and carries it out, then closes. From the client's side this
  // looks like a service that failed.
  m_service.SetFault<CHVXReqMirrorAdd>(Fault{FaultKind::kCloseAfterReading});
  HVXSync::IMirror::Info info{L"Acme Ltd", L"Docs", L"Documents", {}, {}};
  // Null although the folder now exists in the service. It shows up when the list is fetched
  // again, while a second add would ask for it twice.
  EXPECT_EQ(sync->AddMirror(L"/srv/new", L"fs-1", L"/docs/new", info, 1, true, false), nullptr);
  EXPECT_EQ(m_service.Received<CHVXReqMirrorAdd>().size(), 1u);
  // The sample folder and the new one. A repeated request would have made it three.
  EXPECT_EQ(m_service.GetState().mirrors.size(), 2u) << "the service added it once";

  // Dropped unseen: the client cannot tell, and does not send it again either.
  m_service.ClearJournal();
  // This time the request is not carried out, so the journal stays empty and the state still has
  // two folders. Once the request is written whole, the client treats both cases alike.
  m_service.SetFault<CHVXReqMirrorAdd>(Fault{FaultKind::kCloseBeforeReading});
  EXPECT_EQ(sync->AddMirror(L"/srv/third", L"fs-1", L"/docs/third", info, 1, true, false), nullptr);
  EXPECT_TRUE(m_service.Received<CHVXReqMirrorAdd>().empty());
  EXPECT_EQ(m_service.GetState().mirrors.size(), 2u);
}

// A hung service costs a call the response time-out: the raising calls raise
// ExPipe reason 7, the others give their defaults, and the next call is served
// on a new connection. The limit is far beyond what an answer takes on a loaded
// machine, so that only the held answers pass it: the call after the hung ones
// needs a new connection and its handshake within the same limit.
TEST_F(ServiceClientTest, AServiceThatDoesNotAnswerInTimeFailsTheCall) {
  // A client of its own with a limit of 3 seconds against answers held for 60. The two hung calls
  // below each wait out the limit, so the test takes about six seconds.
  const auto client = std::make_shared<CQuillonSvcClientManager>(m_name, 3s);
  m_service.SetFault<CHVXReqNoParams<PipeTag::GetMemberMethod>>(Fault{FaultKind::kDelay, L"", 60s});
  m_service.SetFault<CHVXReqNoParams<PipeTag::IsLogged>>(Fault{FaultKind::kDelay, L"", 60s});
  TestSupport::ExpectThrows<ExPipe>([&] { client->GetMember(); },
                                    [](const ExPipe& e) {
                                      EXPECT_EQ(e.GetReason(), ExPipe::kTimeout);
                                      // Running out of time is the client's own finding. There is
                                      // no system error to report, hence the zero.
                                      EXPECT_EQ(e.GetError(), 0u);
                                    });
  // The same time-out in a call that hides failures: false after the full limit. A caller that
  // polls this way is held up for as long as the limit lasts.
  EXPECT_FALSE(client->IsLogged());
  m_service.ClearFaults();
  // The same client object, to show that a time-out does not spoil it. The late answer to the
  // first question must not be taken for the answer to this one, which is why the hung connection
  // is not used again.
  EXPECT_EQ(client->GetMember().memberId, L"server-member");
}

// Where the double run as the service's account and the test meet: "ready" once
// it serves, "go" to stop.
constexpr const char* kSignalsVariable = "HVX_SERVICE_DOUBLE_SIGNALS";

// Waits up to 30 seconds for the file, looking every 10 milliseconds, and returns early when
// giveUp says that nobody will write it any more.
bool WaitForFile(const fs::path& file, const std::function<bool()>& giveUp) {
  bool gaveUp = false;
  TestSupport::Eventually(
      [&] {
        if (fs::exists(file)) return true;
        // Asked only while the file is missing. Returning true ends the polling, so the reason for
        // the end is kept in gaveUp for the result.
        gaveUp = giveUp();
        return gaveUp;
      },
      30s, 10ms);
  // Eventually also ends at its time limit, so the file is looked for once more. After giving up
  // the answer is false, even if the file has appeared since.
  return !gaveUp && fs::exists(file);
}

// Run by the next test, as the service's account: serves the machine's service
// pipe until told to stop.
TEST(ServicePipeAsTheServicesAccount, ServeUntilTold) {
  // An ordinary run does not set the variable, and the test skips itself. The next test sets it
  // when it runs this one under the other account.
  const char* signals = ::getenv(kSignalsVariable);
  if (signals == nullptr) {
    GTEST_SKIP() << "run by ServicePipeTest as the service's account";
  }
  // The machine's own pipe name, which the default-constructed client also uses, and not the
  // user's pipe of the tests above.
  QuillonServiceDouble service(GetQuillonPipeName());
  service.Update([](QuillonServiceDouble::State& state) { state.loginState.m_logged = true; });
  service.Start();
  // Written after Start(), so whoever sees the file can connect at once.
  std::ofstream(fs::path(signals) / "ready").put('r');
  // No reason to give up early here, just the limit of 30 seconds, so the double ends even if the
  // other side never writes "go".
  ASSERT_TRUE(WaitForFile(fs::path(signals) / "go", [] { return false; }));
  service.Stop();
  // The one question is IsLogged from the first client. The two calls made after the folder
  // changed hands must have left nothing.
  EXPECT_EQ(service.Journal().size(), 1u) << "only the first client's question came";
}

// The machine's service pipe: the service runs as root or as the owner of the
// service's folder. A double that listens as an account that is neither (here:
// the folder changed hands after it started) is sent nothing, not even the
// handshake: the server-id request carries an administrator's password.
TEST(ServicePipeTest, AServiceOfAnotherAccountIsSentNothing) {
  // Changing the owner of a folder and running a test as another user both need root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the service's folder lies in a folder of "
                    "root's, and the double runs as another user";
  }
  ScopedPipeRoot root;
  // Readable and searchable for others, because the double under the other account has to reach
  // its folder through this one.
  fs::permissions(root.path(), fs::perms(0755));
  fs::create_directories(root.MachineFolder());
  fs::permissions(root.MachineFolder(), fs::perms(0755));
  // Makes the other account the service's own. It happens before the double starts, so that the
  // double can create its pipe in the folder.
  ASSERT_EQ(::chown(root.MachineFolder().c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
  const fs::path signals = root.path() / "signals";
  fs::create_directory(signals);
  // Two accounts write here: the double its "ready", this test its "go".
  fs::permissions(signals, fs::perms::all);

  // The call blocks until the other run has ended, so it needs a thread of its own. Its
  // expectations count for this test too.
  auto service = std::async(std::launch::async, [&] {
    TestSupport::ExpectTestPassesAsAnotherUser("ServicePipeAsTheServicesAccount.ServeUntilTold",
                                               {std::string(kSignalsVariable) + "=" + signals.string()});
  });
  // However the test ends, the double is told to stop before the future waits
  // for it.
  struct Go {
    // Declared after the future and therefore destroyed before it. The destructor of a future from
    // std::async waits for its task, and in the other order it would wait for a double that nobody
    // had told to stop.
    fs::path file;
    ~Go() { std::ofstream(file).put('g'); }
  } go{signals / "go"};
  // A future that is already ready means that the other run ended without serving, so waiting
  // longer is pointless.
  ASSERT_TRUE(WaitForFile(signals / "ready", [&] { return service.wait_for(0s) == std::future_status::ready; }));

  // The folder's owner is the service: it is served.
  EXPECT_TRUE(CQuillonSvcClientManager().IsLogged());

  // The folder back in root's hands: the listener is no longer the service.
  ASSERT_EQ(::chown(root.MachineFolder().c_str(), 0, 0), 0);
  // A new client, so it has to open the pipe itself and look at who is listening now.
  CQuillonSvcClientManager client;
  TestSupport::ExpectThrows<ExPipe>([&] { client.CreateServerId(L"admin", L"acme", L"s3cret!", L"server-1", false); },
                                    [](const ExPipe& e) {
                                      // The failure belongs to the opening of the pipe, before a
                                      // request could be written. That is what keeps the password
                                      // on this side.
                                      EXPECT_EQ(e.GetReason(), ExPipe::kOpen);
                                      EXPECT_EQ(e.GetError(), 5u);
                                    });
  // The same refusal in a call that hides failures. The double still runs and would answer true,
  // so false shows that it was not asked.
  EXPECT_FALSE(client.IsLogged());
}

}  // namespace
