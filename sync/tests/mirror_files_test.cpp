// A mirror's two record files: their bytes, how they load, the refresh of the display names from the
// service at every load, and that a save killed at any moment leaves a whole file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "common/File.h"
#include "common/JsonFile.h"
#include "common/Text.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/tests/MirrorTestSupport.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXSync {
namespace {

using Testing::MirrorTest;
using Event = CHVXReqLogEvent::Event;

std::string MirrorConfText(const std::string& localPath) {
  return "{\r\n"
         "\t\"localPath\": \"" +
         localPath +
         "\",\r\n"
         "\t\"filespaceId\": \"fs-1\",\r\n"
         "\t\"remotePath\": \"/Projects\",\r\n"
         "\t\"isAutomaticSync\": true,\r\n"
         "\t\"syncMode\": 1,\r\n"
         "\t\"lastDirChange\": \"0000-00-00 00:00:00\"\r\n"
         "}\r\n";
}

const char kNewUiConf[] =
    "{\r\n"
    "\t\"nameOrg\": \"Orvane\",\r\n"
    "\t\"nameFilespace\": \"drawings\",\r\n"
    "\t\"titleFilespace\": \"Drawings\",\r\n"
    "\t\"lastSyncTime\": \"0000-00-00 00:00:00\",\r\n"
    "\t\"lastSuccessfulSyncTime\": \"0000-00-00 00:00:00\"\r\n"
    "}\r\n";

// "UI_conf" as an earlier run left it.
const char kStoredUiConf[] =
    "{\"nameOrg\": \"Stored Org\", \"nameFilespace\": \"stored\", \"titleFilespace\": \"Stored title\", "
    "\"lastSyncTime\": \"2026-03-01 10:00:00\", \"lastSuccessfulSyncTime\": \"2026-02-28 09:30:00\"}";

class MirrorFilesTest : public MirrorTest {
 protected:
  // One mirror folder "0001[local]" over the local folder, with the stored "UI_conf"; the set loads it.
  std::shared_ptr<IMirror> LoadOne(const std::string& conf) {
    WriteMirrorFolder("0001[local]", conf);
    WriteBytes("conf/0001[local]/UI_conf", kStoredUiConf);
    CreateSet();
    EXPECT_EQ(sync->GetMirrors().size(), 1u);
    return sync->GetMirrors().at(0);
  }
};

TEST_F(MirrorFilesTest, ANewMirrorWritesBothRecordsByteForByte) {
  CreateSet();
  Add(Path("local"));
  EXPECT_EQ(ReadBytes("conf/0001[local]/mirror_conf"), MirrorConfText(Bytes("local")));
  EXPECT_EQ(ReadBytes("conf/0001[local]/UI_conf"), kNewUiConf);
}

// Names are any bytes but "/" and NUL: the JSON escapes what it must, writes the rest as UTF-8, and the
// mirror reads back what it wrote.
TEST_F(MirrorFilesTest, TheRecordBytesOfEveryKindOfValue) {
  struct Case {
    const char* what;
    std::string folderName;  // the local folder's last component, as file name bytes
    std::wstring remotePath;
    int syncMode;
    bool automatic;
    IMirror::Info info;
    std::string confBytes;  // with @ where the temporary folder's path stands
    std::string uiBytes;
  } cases[] = {
      {"characters that JSON escapes",
       "-a\"b\\c:d\ne",
       L"/Q\"4\\x\ty",
       IMirror::kFromServiceOnly,
       false,
       {L"Org \"1\"", L"back\\slash", L"line\nbreak", {}, {}},
       "{\r\n"
       "\t\"localPath\": \"@/-a\\\"b\\\\c:d\\ne\",\r\n"
       "\t\"filespaceId\": \"fs-1\",\r\n"
       "\t\"remotePath\": \"/Q\\\"4\\\\x\\ty\",\r\n"
       "\t\"isAutomaticSync\": false,\r\n"
       "\t\"syncMode\": 2,\r\n"
       "\t\"lastDirChange\": \"0000-00-00 00:00:00\"\r\n"
       "}\r\n",
       "{\r\n"
       "\t\"nameOrg\": \"Org \\\"1\\\"\",\r\n"
       "\t\"nameFilespace\": \"back\\\\slash\",\r\n"
       "\t\"titleFilespace\": \"line\\nbreak\",\r\n"
       "\t\"lastSyncTime\": \"0000-00-00 00:00:00\",\r\n"
       "\t\"lastSuccessfulSyncTime\": \"0000-00-00 00:00:00\"\r\n"
       "}\r\n"},
      {"characters outside ASCII and outside the BMP",
       "caf\xc3\xa9 \xf0\x9f\x98\x80",
       L"/\u00e9t\u00e9/\U0001F600",
       IMirror::kFromLocalOnly,
       true,
       {L"\u00d6rg", L"\U0001F600", L"", {}, {}},
       "{\r\n"
       "\t\"localPath\": \"@/caf\xc3\xa9 \xf0\x9f\x98\x80\",\r\n"
       "\t\"filespaceId\": \"fs-1\",\r\n"
       "\t\"remotePath\": \"/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80\",\r\n"
       "\t\"isAutomaticSync\": true,\r\n"
       "\t\"syncMode\": 3,\r\n"
       "\t\"lastDirChange\": \"0000-00-00 00:00:00\"\r\n"
       "}\r\n",
       "{\r\n"
       "\t\"nameOrg\": \"\xc3\x96rg\",\r\n"
       "\t\"nameFilespace\": \"\xf0\x9f\x98\x80\",\r\n"
       "\t\"titleFilespace\": \"\",\r\n"
       "\t\"lastSyncTime\": \"0000-00-00 00:00:00\",\r\n"
       "\t\"lastSuccessfulSyncTime\": \"0000-00-00 00:00:00\"\r\n"
       "}\r\n"},
  };
  const auto withRoot = [this](std::string text) {
    const std::string root = Bytes("");
    text.replace(text.find("@/"), 2, root);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Bytes("conf"));
    std::filesystem::create_directory(Bytes("conf"));
    std::filesystem::create_directory(Bytes(c.folderName));
    const std::wstring localPath = Path(c.folderName);
    CreateSet();
    sync->AddMirror(localPath, L"fs-1", c.remotePath, c.info, c.syncMode, c.automatic, true);
    const std::string folder = "conf/0001[" + c.folderName + "]";
    EXPECT_EQ(ReadBytes(folder + "/mirror_conf"), withRoot(c.confBytes));
    EXPECT_EQ(ReadBytes(folder + "/UI_conf"), c.uiBytes);
    sync.reset();

    // Loaded again, the records hold the same values; the service's names then replace the stored ones.
    CreateSet();
    ASSERT_EQ(sync->GetMirrors().size(), 1u);
    const auto loaded = sync->GetMirrors()[0];
    ASSERT_TRUE(WaitForState(loaded, IMirror::kRunning));
    EXPECT_EQ(loaded->GetLocalPath(), localPath);
    EXPECT_EQ(loaded->GetRemotePath(), c.remotePath);
    EXPECT_EQ(loaded->GetSyncMode(), c.syncMode);
    EXPECT_EQ(loaded->IsAutomaticSync(), c.automatic);
    EXPECT_EQ(ReadBytes(folder + "/mirror_conf"), withRoot(c.confBytes)) << "a load does not write it";
    sync.reset();
  }
}

// A display record that cannot be read is no reason to fail: the service gives the names again, and the
// file is written whole.
TEST_F(MirrorFilesTest, ADisplayRecordThatCannotBeReadIsReplacedByTheServicesNames) {
  const std::string refreshed =
      "{\r\n"
      "\t\"nameOrg\": \"Orvane Design\",\r\n"
      "\t\"nameFilespace\": \"drawings\",\r\n"
      "\t\"titleFilespace\": \"Drawings of 2026\",\r\n"
      "\t\"lastSyncTime\": \"0000-00-00 00:00:00\",\r\n"
      "\t\"lastSuccessfulSyncTime\": \"0000-00-00 00:00:00\"\r\n"
      "}\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> uiConf;  // none: no file
  } cases[] = {
      {"missing", std::nullopt},
      {"damaged", std::string("{\"nameOrg\": \"Stored")},
      {"not JSON at all", std::string("\xff\xfe garbage")},
      {"too large", std::string(kStoredUiConf) + std::string(262145, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Bytes("conf"));
    handler.Clear();
    WriteMirrorFolder("0001[local]", ConfText(Bytes("local")));
    if (c.uiConf) WriteBytes("conf/0001[local]/UI_conf", *c.uiConf);
    CreateSet();
    const auto mirror = sync->GetMirrors().at(0);
    ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
    EXPECT_TRUE(handler.Events(60).empty());
    EXPECT_EQ(mirror->GetInfo().nameOrg, L"Orvane Design");
    EXPECT_EQ(ReadBytes("conf/0001[local]/UI_conf"), refreshed);
    sync.reset();
  }
}

TEST_F(MirrorFilesTest, ALoadTakesTheStoredRecordsAndTheServicesNames) {
  const auto mirror = LoadOne(
      "{\"localPath\": \"" + Bytes("local") +
      "\", \"filespaceId\": \"fs-1\", \"remotePath\": \"/Projects\", \"isAutomaticSync\": false, \"syncMode\": 2, "
      "\"lastDirChange\": \"2026-04-05 06:07:08\"}");
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kLoading, IMirror::kRunning}));
  EXPECT_EQ(mirror->GetLocalPath(), Path("local"));
  EXPECT_EQ(mirror->GetFilespaceId(), L"fs-1");
  EXPECT_EQ(mirror->GetRemotePath(), L"/Projects");
  EXPECT_FALSE(mirror->IsAutomaticSync());
  EXPECT_EQ(mirror->GetSyncMode(), IMirror::kFromServiceOnly);
  EXPECT_EQ(processors.Last()->configurationAtStart.lastDirChange,
            Common::DateTime(std::string("2026-04-05 06:07:08")));
  EXPECT_EQ(service.Asked(), std::vector<std::wstring>{L"fs-1"});
  EXPECT_EQ(ReadBytes("conf/0001[local]/UI_conf"),
            "{\r\n"
            "\t\"nameOrg\": \"Orvane Design\",\r\n"
            "\t\"nameFilespace\": \"drawings\",\r\n"
            "\t\"titleFilespace\": \"Drawings of 2026\",\r\n"
            "\t\"lastSyncTime\": \"2026-03-01 10:00:00\",\r\n"
            "\t\"lastSuccessfulSyncTime\": \"2026-02-28 09:30:00\"\r\n"
            "}\r\n");
  EXPECT_EQ(mirror->GetLogIssuerInstance(), Path("local") + L" => Orvane Design.drawings/Projects");
  EXPECT_EQ(mirror->GetLogIssuerName(), L"Mirror");
}

TEST_F(MirrorFilesTest, MissingMembersTakeTheirDefaults) {
  const auto mirror = LoadOne(ConfText(Bytes("local")));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_TRUE(mirror->IsAutomaticSync());
  EXPECT_EQ(mirror->GetSyncMode(), IMirror::kTwoWay);
}

// Every way "mirror_conf" can fail to give a mirror: the mirror is still listed, in state 5, without a
// change processor; only a file that cannot be read is an error event.
TEST_F(MirrorFilesTest, AConfigurationThatCannotBeUsedListsTheMirrorInStateFive) {
  const std::string conf = ConfText(Bytes("local"));
  struct Case {
    const char* what;
    std::string conf;
    bool event60;
  } cases[] = {
      {"no remote path", "{\"localPath\": \"" + Bytes("local") + "\", \"filespaceId\": \"fs-1\"}", false},
      {"empty record", "{}", false},
      {"damaged", "{\"localPath\": ", true},
      {"too large", conf + std::string(262145 - conf.size(), ' '), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Bytes("conf"));
    WriteMirrorFolder("0001[local]", c.conf);
    handler.Clear();
    const std::size_t made = processors.Made().size();
    CreateSet();
    ASSERT_EQ(sync->GetMirrors().size(), 1u);
    const auto mirror = sync->GetMirrors().at(0);
    EXPECT_EQ(mirror->GetStatus().state, IMirror::kFailedToOpen);
    EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kLoading, IMirror::kFailedToOpen}));
    EXPECT_EQ(processors.Made().size(), made) << "a change processor was made";
    const auto events = handler.Events(60);
    ASSERT_EQ(events.size(), c.event60 ? 1u : 0u);
    if (c.event60) {
      EXPECT_EQ(events[0].m_level, Event::Error);
      EXPECT_NE(events[0].GetException(), nullptr);
    }
    if (std::string(c.what) == "too large") {
      const auto* failure = dynamic_cast<const Common::ExFile*>(events[0].GetException().get());
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->GetOperation(), 4);
    }
    sync.reset();
  }
}

TEST_F(MirrorFilesTest, AMirrorWithoutARemotePathWritesNothing) {
  CreateSet();
  const auto mirror = Add(Path("local"), L"");
  EXPECT_FALSE(std::filesystem::exists(Bytes("conf/0001[local]")));
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kFailedToOpen);
  EXPECT_TRUE(handler.Events(61).empty());
}

TEST_F(MirrorFilesTest, AFailedSaveIsAnErrorEventAndTheOldFileStays) {
  CreateSet();
  const auto mirror = Add(Path("local"));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  const std::string before = ReadBytes("conf/0001[local]/mirror_conf");
  Platform::Testing::ScopedFileFaultsForTest faults;
  const Testing::MirrorStopsFirst stopsFirst(sync);
  faults.Fail(Platform::Testing::FileCall::Write, Platform::Testing::PathMatch::Under(Path("conf")), 112, ENOSPC);
  mirror->SetAutomaticSync(false);
  ASSERT_EQ(handler.Events(61).size(), 1u);
  EXPECT_EQ(handler.Events(61)[0].m_level, Event::Error);
  EXPECT_EQ(ReadBytes("conf/0001[local]/mirror_conf"), before);
  EXPECT_EQ(processors.Last()->automaticSetTo, 0);
}

// The folder's name need not be UTF-8: the mirror must find the same folder again.
TEST_F(MirrorFilesTest, ALocalPathThatIsNotUtf8ComesBackUnchanged) {
  const std::string name = "caf\xe9-\xff";
  std::filesystem::create_directory(Bytes(name));
  CreateSet();
  const std::wstring localPath = Path(name);
  Add(localPath);
  const std::string folder = "conf/0001[" + name + "]";
  EXPECT_EQ(ReadBytes(folder + "/mirror_conf"), MirrorConfText(Bytes(name)));
  sync.reset();

  CreateSet();
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  EXPECT_EQ(sync->GetMirrors()[0]->GetLocalPath(), localPath);
  EXPECT_TRUE(WaitForState(sync->GetMirrors()[0], IMirror::kRunning));
}

// A refresh that the service refuses for good puts the mirror into its error state; one that fails for a
// passing reason keeps the stored names and opens the mirror as usual.
TEST_F(MirrorFilesTest, OnlyADefinitiveAnswerOfTheServiceFailsTheLoad) {
  using HVXClient::ExAPIFailure;
  struct Case {
    const char* what;
    std::shared_ptr<const Common::Exception> failure;
    int state;
    int event60Level;  // -1: no event 60
    bool remoteValid;
  } cases[] = {
      {"filespace gone",
       std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 200, HVXClient::ErrorIds::FILESPACE_DOES_NOT_EXIST),
       IMirror::kFailedToOpen, Event::Error, false},
      {"access denied",
       std::make_shared<ExAPIFailure>(ExAPIFailure::kErrorId, 200, HVXClient::ErrorIds::ACCESS_TO_FILESPACE_DENIED),
       IMirror::kFailedToOpen, Event::Error, false},
      {"offline", std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 7), IMirror::kRunning,
       Event::Warning, true},
      {"time-out", std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 28), IMirror::kRunning,
       Event::Warning, true},
      {"server error", std::make_shared<ExAPIFailure>(ExAPIFailure::kHttpStatus, 503), IMirror::kRunning,
       Event::Warning, true},
      {"canceled", std::make_shared<Common::ExAbort>(), IMirror::kRunning, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Bytes("conf"));
    handler.Clear();
    service.failure = c.failure;
    processors.prepare = [](Testing::FakeChangeProcessor& processor) { processor.pathState = 2; };
    const auto mirror = LoadOne(ConfText(Bytes("local")));
    ASSERT_TRUE(Testing::Eventually([&] { return handler.States().size() >= 2; }));
    EXPECT_EQ(handler.States(), (std::vector<int>{IMirror::kLoading, c.state}));
    const auto events = handler.Events(60);
    ASSERT_EQ(events.size(), c.event60Level < 0 ? 0u : 1u);
    if (c.event60Level >= 0) {
      EXPECT_EQ(events[0].m_level, c.event60Level);
      EXPECT_NE(events[0].GetException(), nullptr);
    }
    // The stored names stay, in memory and on disk.
    EXPECT_EQ(mirror->GetInfo().nameOrg, L"Stored Org");
    EXPECT_EQ(ReadBytes("conf/0001[local]/UI_conf"), kStoredUiConf);
    // A mirror whose remote folder is gone shows every path as needing attention.
    EXPECT_EQ(mirror->GetPathState(Path("local/a.txt")), c.remoteValid ? 2 : IMirror::kPathNeedsAttention);
    sync.reset();
  }
}

// Stopping a mirror ends a refresh that waits for the service.
TEST_F(MirrorFilesTest, AStopEndsARefreshThatWaitsForTheService) {
  service.hang = true;
  WriteMirrorFolder("0001[local]", ConfText(Bytes("local")));
  std::thread loader([&] { CreateSet(); });
  ASSERT_TRUE(Testing::Eventually([&] { return handler.Count("status") == 1; }));
  auto* mirror = handler.Notices()[0].mirror;
  ASSERT_TRUE(Testing::Eventually([&] { return !service.Asked().empty(); }));
  mirror->Stop();
  loader.join();
  EXPECT_TRUE(handler.Events(60).empty());
}

// While a load waits for the service's names, what the windows and the file managers ask of the mirror
// (its paths, names, flags and the state of a path) is answered, and the automatic flag can be switched:
// the configuration is not held while the service is asked.
TEST_F(MirrorFilesTest, TheMirrorAnswersWhileItsLoadWaitsForTheService) {
  service.hang = true;
  WriteMirrorFolder("0001[local]", ConfText(Bytes("local")));
  WriteBytes("conf/0001[local]/UI_conf", kStoredUiConf);
  std::thread loader([&] { CreateSet(); });
  ASSERT_TRUE(Testing::Eventually([&] { return handler.Count("status") == 1; }));
  auto* mirror = handler.Notices()[0].mirror;
  ASSERT_TRUE(Testing::Eventually([&] { return !service.Asked().empty(); }));
  auto answers = std::async(std::launch::async, [mirror, this] {
    mirror->SetAutomaticSync(false);
    return std::make_tuple(mirror->GetLocalPath(), mirror->GetRemotePath(), mirror->GetInfo().nameOrg,
                           mirror->IsAutomaticSync(), mirror->GetLogIssuerInstance(),
                           mirror->GetPathState(Path("local/a.txt")));
  });
  const bool answered = answers.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  mirror->Stop();
  loader.join();
  ASSERT_TRUE(answered) << "the mirror's answers waited for the service";
  const auto [localPath, remotePath, nameOrg, automatic, issuer, pathState] = answers.get();
  EXPECT_EQ(localPath, Path("local"));
  EXPECT_EQ(remotePath, L"/Projects");
  EXPECT_EQ(nameOrg, L"Stored Org");
  EXPECT_TRUE(automatic) << "no processor yet: the flag stays";
  EXPECT_EQ(issuer, Path("local") + L" => Stored Org.stored/Projects");
  EXPECT_EQ(pathState, IMirror::kPathUnknown);  // no records yet
}

// A record whose every field says which save wrote it, long enough that a save writes it in many pieces.
IMirror::Conf NumberedConf(int number) {
  IMirror::Conf conf;
  const std::wstring mark = L"<" + std::to_wstring(number) + L">";
  conf.localPath = L"/m/" + std::to_wstring(number);
  conf.filespaceId = L"fs-" + std::to_wstring(number);
  while (conf.remotePath.size() < 4000) conf.remotePath += mark;
  conf.syncMode = 1 + number % 3;
  return conf;
}

bool IsWhole(const IMirror::Conf& conf) {
  const int number = std::stoi(conf.localPath.substr(3));
  const IMirror::Conf expected = NumberedConf(number);
  return conf.filespaceId == expected.filespaceId && conf.remotePath == expected.remotePath &&
         conf.syncMode == expected.syncMode;
}

// A process that saves the configuration over and over is killed at a random moment, again and again:
// each time "mirror_conf" and "UI_conf" are whole, the ones the last save or the one before wrote.
TEST_F(MirrorFilesTest, KillingASaveAtAnyMomentLeavesWholeFiles) {
  constexpr int kRounds = 40;
  std::mt19937 random(20260413);
  auto set = std::make_shared<SyncImpl<Impl2::Mirror>>(nullptr, nullptr, nullptr, Path("conf"), settings, Parts());
  const std::wstring folder = Path("conf/0001[m]");
  const auto save = [&](int number) {
    const IMirror::Conf conf = NumberedConf(number);
    IMirror::Info info;
    info.nameOrg = conf.filespaceId;
    info.titleFilespace = conf.remotePath;
    // Making a new mirror saves both records.
    Impl2::Mirror mirror(set, folder, conf.localPath, conf.filespaceId, conf.remotePath, info, conf.syncMode, true,
                         true);
  };
  save(1);
  int lastNumber = 1;
  for (int round = 0; round < kRounds; ++round) {
    const int firstNumber = (round + 1) * 1000000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int number = firstNumber;; ++number) save(number);
    }
    // Let it save at least once, then kill it somewhere inside a later save.
    ASSERT_TRUE(Testing::Eventually([&] {
      IMirror::Conf conf;
      Common::ClassSerializator<IMirror::Conf> serializer(conf);
      try {
        return Common::LoadFromJsonFile(folder + L"/mirror_conf", serializer) &&
               std::stoi(conf.localPath.substr(3)) >= firstNumber;
      } catch (const std::exception&) {
        return false;
      }
    }));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    IMirror::Conf conf;
    Common::ClassSerializator<IMirror::Conf> confSerializer(conf);
    ASSERT_TRUE(Common::LoadFromJsonFile(folder + L"/mirror_conf", confSerializer)) << "round " << round;
    ASSERT_TRUE(IsWhole(conf)) << "round " << round;
    const int number = std::stoi(conf.localPath.substr(3));
    EXPECT_GE(number, firstNumber);
    EXPECT_GT(number, lastNumber);
    lastNumber = number;
    IMirror::Info info;
    Common::ClassSerializator<IMirror::Info> infoSerializer(info);
    ASSERT_TRUE(Common::LoadFromJsonFile(folder + L"/UI_conf", infoSerializer)) << "round " << round;
    EXPECT_EQ(info.titleFilespace, NumberedConf(std::stoi(info.nameOrg.substr(3))).remotePath) << "round " << round;
  }
}

}  // namespace
}  // namespace HVXSync
