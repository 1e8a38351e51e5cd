// Making a cached file current: the check of the remote entry, the download into the temporary folder,
// putting it into place, and the failures on the way.

#include <gtest/gtest.h>

#include <future>

#include "ServiceCacheSupport.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/testing/StopsFirst.h"
#include "sync/simplesync/UploadListFile.h"
#include "testing/support/ExpectThrows.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;
using Platform::Testing::FileCall;
using Platform::Testing::PathMatch;
using Platform::Testing::ScopedFileFaultsForTest;
using TestSupport::ExpectThrows;

using Answer = FakeCacheService::Answer;
const std::wstring kPath = L"/doc/Report.docx";

class DownloadTest : public ServiceCacheTest {
 protected:
  // The service lists the file under another case of its name, as it may.
  void ServeReport(const std::string& bytes = "remote bytes") {
    m_service->SetListing(kPath, {FileEntry(L"report.DOCX", kRemoteTime, static_cast<std::int64_t>(bytes.size()))});
    m_service->SetFile(kPath, bytes);
  }
  bool Mirror(bool checkOnly) { return m_engine->MirrorFile(kFs, kPath, nullptr, checkOnly); }
  void ExpectReason(bool checkOnly, int reason) {
    ExpectThrows<ExSimpleSync>([&] { Mirror(checkOnly); },
                               [&](const ExSimpleSync& e) {
                                 EXPECT_EQ(e.GetReason(), reason);
                                 EXPECT_EQ(e.GetFilespaceId(), kFs);
                                 EXPECT_EQ(e.GetPath(), kPath);
                               });
  }
  const std::string kCached = InCache("/doc/Report.docx");
};

TEST_F(DownloadTest, AStaleCopyIsDownloadedWithTheRemoteTimeAndACurrentOneIsLeftAlone) {
  struct Case {
    const char* what;
    std::optional<Common::DateTime> localTime;  // none: no cached copy
    bool stale;
  };
  const Common::DateTime older(Common::Date(2026, 3, 4), Common::Time(10, 20, 29, 999000));
  const Common::DateTime edited(Common::Date(2026, 3, 5), Common::Time(8, 0, 0, 0));
  const Case cases[] = {
      {"no copy", std::nullopt, true},   {"placeholder", kPlaceholderTime, true}, {"older copy", older, true},
      {"same time", kRemoteTime, false}, {"edited here later", edited, false},
  };
  ServeReport();
  StartCache();
  for (const Case& c : cases) {
    for (const bool checkOnly : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (checkOnly ? ", check only" : ", make current"));
      fs::remove_all(Bytes("cache"));
      if (c.localTime) {
        WriteCached("/doc/Report.docx", "cached bytes");
        SetTime(kCached, *c.localTime);
      }
      const std::size_t downloads = m_service->Count("getfile");
      const std::size_t events = m_events.Events().size();
      const bool result = Mirror(checkOnly);
      if (checkOnly) {
        EXPECT_EQ(result, !c.stale);
      }
      if (c.stale && !checkOnly) {
        EXPECT_EQ(m_service->Count("getfile"), downloads + 1);
        EXPECT_EQ(ReadBytes(kCached), "remote bytes");
        EXPECT_EQ(TimeOf(kCached), kRemoteTime);
        ASSERT_EQ(m_events.Events().size(), events + 1);
        EXPECT_EQ(m_events.Events().back().m_code, SimpleSync::kEventDownloaded);
        EXPECT_EQ(m_events.Events().back().m_path, Path(kCached));
      } else {
        EXPECT_EQ(m_service->Count("getfile"), downloads);
        EXPECT_EQ(m_events.Events().size(), events);
        EXPECT_EQ(Exists(kCached), c.localTime.has_value());
        if (c.localTime) {
          EXPECT_EQ(ReadBytes(kCached), "cached bytes");
        }
      }
      // Nothing is left behind: no temporary download and no in-place name. (The old copy waits in the
      // temporary folder until the next clean-up.)
      Cycle();
      for (const std::string& name : TemporaryNames()) EXPECT_EQ(ReadBytes("data/temp/" + name), "cached bytes");
      std::error_code missing;
      for (const auto& entry : fs::directory_iterator(Bytes("cache/fs/doc"), missing)) {
        EXPECT_EQ(entry.path().filename().string(), "Report.docx");
      }
    }
  }
  EXPECT_EQ(m_service->Count("dir"), 10u);
  for (const std::string& call : m_service->Calls()) EXPECT_EQ(call.substr(call.find(' ')), " fs /doc/Report.docx");
}

TEST_F(DownloadTest, ANewerRemoteVersionReplacesThePreviousDownload) {
  ServeReport("first");
  StartCache();
  Mirror(false);
  m_service->SetListing(kPath, {FileEntry(L"Report.docx", Common::DateTime(Common::Date(2026, 4, 1), {}))});
  m_service->SetFile(kPath, "second");
  Mirror(false);
  EXPECT_EQ(ReadBytes(kCached), "second");
  EXPECT_EQ(TimeOf(kCached), Common::DateTime(Common::Date(2026, 4, 1), {}));
  EXPECT_EQ(EventCodes(), (std::vector<int>{16, 16}));
}

// The service compares names without case; the cache keeps one copy per file whatever the spelling asked.
TEST_F(DownloadTest, ACopyCachedUnderAnotherSpellingIsTheFilesCopy) {
  ServeReport();
  StartCache();
  WriteCached("/DOC/report.docx", "cached bytes");
  SetTime(InCache("/DOC/report.docx"), kPlaceholderTime);
  EXPECT_EQ(m_engine->GetMirrorPath(kFs, kPath), Path(InCache("/DOC/report.docx")));
  Mirror(false);
  EXPECT_EQ(ReadBytes(InCache("/DOC/report.docx")), "remote bytes");
  EXPECT_FALSE(Exists(InCache("/doc")));
  EXPECT_EQ(m_engine->GetMirrorPath(kFs, L"/doc/new.docx"), Path(InCache("/DOC/new.docx")));
  EXPECT_EQ(m_engine->GetMirrorPath(kFs, L"/other/Report.docx"), Path(InCache("/other/Report.docx")));
}

TEST_F(DownloadTest, ACheckThatFindsNoSingleFileFailsAndAMissingRemoteFileLeavesTheCopy) {
  struct Case {
    const char* what;
    FakeCacheService::Answer answer;
    int reason;  // -1: no failure
  };
  const Case cases[] = {
      {"a folder", Answer::Entries({FolderEntry(L"Report.docx")}), ExSimpleSync::kNotFound},
      {"another name", Answer::Entries({FileEntry(L"Report.doc", kRemoteTime)}), ExSimpleSync::kNotFound},
      {"two entries", Answer::Entries({FileEntry(L"Report.docx", kRemoteTime), FileEntry(L"Report.docx", kRemoteTime)}),
       ExSimpleSync::kNotFound},
      {"nothing", Answer::Entries({}), ExSimpleSync::kNotFound},
      {"a failed listing", Answer::Failure(ServiceError("SOME_ERROR_NO_MESSAGE")), ExSimpleSync::kCheckFailed},
      {"no such file", Answer::Failure(ServiceError("FILE_DOES_NOT_EXIST")), -1},
  };
  StartCache();
  WriteCached("/doc/Report.docx", "cached bytes");
  SetTime(kCached, kPlaceholderTime);
  for (const Case& c : cases) {
    for (const bool checkOnly : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (checkOnly ? ", check only" : ", make current"));
      m_service->Set(L"dir " + kPath, c.answer);
      const std::size_t events = m_events.Events().size();
      if (c.reason < 0) {
        // The cached copy is all there is: it counts as current.
        EXPECT_EQ(Mirror(checkOnly), checkOnly);
        EXPECT_EQ(m_events.Events().size(), events);
      } else {
        ExpectReason(checkOnly, c.reason);
        ASSERT_EQ(m_events.Events().size(), events + 1);
        const CHVXReqLogEvent::Event event = m_events.Events().back();
        EXPECT_EQ(event.m_code, SimpleSync::kEventCheckFailed);
        EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Error);
        ASSERT_NE(dynamic_cast<const ExSimpleSync*>(event.GetException().get()), nullptr);
        const auto* failure = dynamic_cast<const ExSimpleSync*>(event.GetException().get());
        EXPECT_EQ(failure->GetReason(), c.reason);
        EXPECT_EQ(failure->GetNested() != nullptr, c.reason == ExSimpleSync::kCheckFailed);
      }
      EXPECT_EQ(ReadBytes(kCached), "cached bytes");
    }
  }
  EXPECT_EQ(m_service->Count("getfile"), 0u);
}

// A file the service does not have, where the cache holds only a listing's placeholder (empty, dated 1980)
// or nothing: there is no copy to count as current, so the file is not found, and the placeholder is never
// handed out as the file's content.
TEST_F(DownloadTest, AMissingRemoteFileWithoutACachedCopyIsNotFound) {
  m_service->Set(L"dir " + kPath, Answer::Failure(ServiceError("FILE_DOES_NOT_EXIST")));
  StartCache();
  for (const bool placeholder : {false, true}) {
    if (placeholder) {
      WriteCached("/doc/Report.docx", "");
      SetTime(kCached, kPlaceholderTime);
    }
    for (const bool checkOnly : {true, false}) {
      SCOPED_TRACE(std::string(placeholder ? "a placeholder" : "no file") +
                   (checkOnly ? ", check only" : ", make current"));
      ExpectReason(checkOnly, ExSimpleSync::kNotFound);
    }
  }
  EXPECT_EQ(m_service->Count("getfile"), 0u);
}

TEST_F(DownloadTest, AFailedDownloadIsReportedAndLeavesNothingBehind) {
  ServeReport();
  m_service->Set(L"getfile " + kPath, Answer::Failure(ServiceError("SOME_ERROR_NO_MESSAGE", 503)));
  StartCache();
  ExpectReason(false, ExSimpleSync::kDownload);
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventDownloadFailed}));
  Cycle();
  EXPECT_TRUE(TemporaryNames().empty());
  EXPECT_FALSE(Exists(kCached));
}

TEST_F(DownloadTest, ATemporaryFileThatCannotBeMadeFailsTheDownload) {
  ScopedFileFaultsForTest faults;  // installed while no worker runs
  ServeReport();
  StartCache();
  faults.Fail(FileCall::Open, PathMatch::Under(m_dataFolder + L"/temp"), Platform::kErrorAccessDenied, EACCES);
  ExpectReason(false, ExSimpleSync::kTemporaryFile);
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventDownloadFailed}));
  EXPECT_EQ(m_service->Count("getfile"), 0u);
  StopEngine();
}

// The old copy open in another program: the first failure to put the file into place is silent, every
// later one is reported, and the download keeps trying until the file is in place.
TEST_F(DownloadTest, AFileInUseIsPutIntoPlaceOnceItIsFree) {
  ScopedFileFaultsForTest faults;  // installed while no worker runs
  const Platform::Testing::StopsFirst stopsFirst(m_engine, &faults);
  ServeReport();
  StartCache();
  faults.Fail(FileCall::Move, Path(kCached), Platform::kErrorSharingViolation, EBUSY, 3);
  ExpectReason(false, ExSimpleSync::kPlacing);
  ASSERT_TRUE(WaitUntil([&] { return Exists(kCached); }));
  Cycle();
  EXPECT_EQ(ReadBytes(kCached), "remote bytes");
  EXPECT_EQ(TimeOf(kCached), kRemoteTime);
  EXPECT_EQ(faults.CountCalls(FileCall::Move, Path(kCached)), 4);
  // The second and third failures, then the file in place.
  EXPECT_EQ(EventCodes(), (std::vector<int>{SimpleSync::kEventDownloadFailed, SimpleSync::kEventDownloadFailed,
                                            SimpleSync::kEventDownloaded}));
  EXPECT_TRUE(TemporaryNames().empty());
  // Done with the file: the next request checks again and finds it current.
  EXPECT_TRUE(Mirror(true));
  EXPECT_EQ(m_service->Count("getfile"), 1u);
  StopEngine();
}

// A file listed for upload at start holds edits the service has not got, and the service refuses them: a
// newer remote version does not replace them.
TEST_F(DownloadTest, EditsNotUploadedAreNeverDownloadedOver) {
  ServeReport();
  m_service->Set(L"putfile " + kPath, Answer::Failure(ServiceError("USER_HAS_NO_AUTHORITY_TO_RESOURCE", 403)));
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(kFs, kPath)}));
  WriteCached("/doc/Report.docx", "my edits");
  SetTime(kCached, kPlaceholderTime);
  StartCache();
  EXPECT_TRUE(Mirror(true));
  Mirror(false);
  EXPECT_EQ(ReadBytes(kCached), "my edits");
  EXPECT_EQ(m_service->Count("getfile"), 0u);
  ASSERT_EQ(m_events.Events().size(), 3u);
  EXPECT_EQ(m_events.Events()[0].m_code, SimpleSync::kEventUploadFailed);
  const std::vector<CHVXReqLogEvent::Event> events = m_events.Events();
  for (const CHVXReqLogEvent::Event& event : std::vector(events.begin() + 1, events.end())) {
    EXPECT_EQ(event.m_level, CHVXReqLogEvent::Event::Warning);
    EXPECT_EQ(event.m_path, Path(kCached));
  }
  // Still kept at the next start.
  StartCache();
  EXPECT_EQ(ReadBytes(kCached), "my edits");
}

TEST_F(DownloadTest, AStopReleasesTheCallerOfARunningDownloadAndRemovesItsTemporaryFile) {
  ServeReport();
  m_service->Set(L"getfile " + kPath, Answer::Held());
  StartCache();
  auto caller = std::async(std::launch::async, [&] { return Mirror(false); });
  ASSERT_TRUE(WaitUntil([&] { return m_service->Count("getfile") == 1; }));
  Cycle();
  EXPECT_EQ(TemporaryNames().size(), 1u);
  m_engine->Stop();
  ASSERT_EQ(caller.wait_for(kPatience), std::future_status::ready);
  EXPECT_THROW(caller.get(), Common::ExAbort);
  StopEngine();
  EXPECT_FALSE(fs::exists(Bytes("data/temp")));
  EXPECT_FALSE(Exists(kCached));
}

}  // namespace
}  // namespace SimpleSync::Testing
