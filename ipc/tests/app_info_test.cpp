/*
 * Checks version and product texts, the wording of time spans, temporary file paths and the
 * opening of web addresses. Texts that follow the edition are read while a
 * ScopedQuillonEditionForTest is alive. The path and opener tests set environment variables to
 * point into a TempFolder, and then compare what the calls return, create or launch with paths
 * built from that folder. Failing calls go through ExpectThrows, whose second function checks the
 * error number, the user text or both.
 */
#include "ipc/AppInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/tests/TestSupport.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::seconds;
using TestSupport::ScopedEnv;
using TestSupport::TempFolder;

TEST(VersionTextTest, FourNumbersAndBetaForMajorZero) {
  EXPECT_EQ(FormatFileVersionText(0, 9, 3, 12), "0.9.3.12 BETA");
  EXPECT_EQ(FormatFileVersionText(2, 1, 0, 5), "2.1.0.5");
  // These two pin the program's own version in its narrow and wide forms, so a version change has
  // to be made here as well.
  EXPECT_EQ(GetFileVersionText(), "1.0.0.0");
  EXPECT_EQ(GetVersionText(), L"1.0.0.0");
}

TEST(ProductTextsTest, NamesBuildHelpAndIconFollowTheEdition) {
  {
    // Lives in a block of its own, so the desktop setting is gone before the server one is made
    // below.
    ScopedQuillonEditionForTest desktop(false);
    EXPECT_EQ(GetProductNameText(), L"HVX Dazozuvi");
    EXPECT_EQ(GetBuildDateText(), L"Build on 2014-03-29 19:13:30");
    // Just the scheme and the end of the address are compared, which leaves the host free to
    // change.
    EXPECT_TRUE(GetHelpUrl().ends_with(L"/site/rerudoriva/HVXCentral/HVX%20Zavidazi"));
    EXPECT_TRUE(GetHelpUrl().starts_with(L"https://"));
    EXPECT_EQ(GetApplicationIconId(), 1004);
  }
  ScopedQuillonEditionForTest server(true);
  EXPECT_EQ(GetProductNameText(), L"HVX Quillon");
  EXPECT_TRUE(GetHelpUrl().ends_with(L"/site/HVXTeam/apps/Quillon"));
  EXPECT_TRUE(GetHelpUrl().starts_with(L"https://"));
  EXPECT_EQ(GetApplicationIconId(), 1111);
}

// The unit is chosen from the exact span, then the count is rounded with halves going up: 89 s is
// 1.48 minutes and gives 1, 90 s is 1.5 and gives 2. A unit still holds at its upper limit, so 60
// s stays in seconds and 61 s turns to minutes. Hours run past one day: 24 h 59 min rounds to 25
// hours, and days begin at 25 h. Three weeks and 84 h are 3.5 weeks, hence 4.
TEST(FormatTimeSpanTest, RoundsToTheNearestUnit) {
  ScopedQuillonEditionForTest desktop(false);
  struct Case {
    boost::posix_time::time_duration span;
    const wchar_t* text;
  } cases[] = {
      {seconds(0), L"0 secs"},
      {seconds(60), L"60 secs"},
      {seconds(61), L"1 min"},
      {seconds(89), L"1 min"},
      {seconds(90), L"2 min"},
      {seconds(3600), L"60 min"},
      {seconds(3601), L"1 hour(s)"},
      {hours(24) + minutes(59), L"25 hour(s)"},
      {hours(25), L"1 day(s)"},
      {hours(168), L"7 day(s)"},
      {hours(169), L"1 week(s)"},
      {hours(24 * 7 * 3 + 84), L"4 week(s)"},
      // A span that went negative (a due time just passed) is no time left, not a huge count.
      {seconds(-5), L"0 secs"},
      {boost::posix_time::time_duration(boost::posix_time::not_a_date_time), L"0 secs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeSpan(c.span), c.text) << c.text;
  }
}

// The members are built in the order declared, so temp_ has to stay first: both others take their
// paths from it.
class TempPathTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  // The expected result, with the effective user id in the first folder's name so that users
  // sharing one TMPDIR get separate folders.
  fs::path base_ = temp_.path() / ("hvx-" + std::to_string(::geteuid())) / "Orvane" / "HVX";
};

TEST_F(TempPathTest, TempFolderIsPerUser) { EXPECT_EQ(GetTempFolder(), Common::FromUtf8(base_.string())); }

TEST_F(TempPathTest, UnusableTempFolderThrowsWithItsText) {
  ScopedQuillonEditionForTest desktop(false);
  // The link takes the place of the per-user folder and leads to an existing folder of the same
  // user, so what is refused is the link itself and not a missing or foreign target.
  fs::create_directory_symlink(temp_.path(), temp_.path() / ("hvx-" + std::to_string(::geteuid())));
  ExpectThrows<ExSystemErrorMisc>([&] { GetTempFolder(); },
                                  [&](const ExSystemErrorMisc& e) {
                                    EXPECT_EQ(e.GetUserText(), L"Error getting system temporary path for version file");
                                    EXPECT_EQ(e.GetError(), 5u);
                                  });
}

// The filespace id becomes the first folder and the remote path follows it, with or without a
// closing slash; an empty remote path counts as the root. A backslash is an ordinary character
// here, so "/a\b/" is one folder and not two.
TEST_F(TempPathTest, TempFilePathMirrorsTheRemoteFolder) {
  struct Case {
    const wchar_t* remotePath;
    std::string expected;
  } cases[] = {
      {L"/docs/2014/", "/fs1/docs/2014/report.txt"},
      {L"/docs/2014", "/fs1/docs/2014/report.txt"},
      {L"/", "/fs1/report.txt"},
      {L"", "/fs1/report.txt"},
      {L"/a\\b/", "/fs1/a\\b/report.txt"},
  };
  for (const Case& c : cases) {
    std::wstring path = MakeTempFilePath(L"fs1", c.remotePath, L"report.txt");
    EXPECT_EQ(path, Common::FromUtf8(base_.string() + c.expected)) << c.expected;
    // Nothing in the test makes these folders, so the call itself must have created them for the
    // file to be written.
    EXPECT_TRUE(fs::is_directory(fs::path(Common::ToUtf8(path)).parent_path())) << c.expected;
  }
}

// Names are judged part by part, not by where the path would end: "/docs/.." would still lie
// inside the filespace's folder and is refused too. The id and the file name must each be a
// single, non-empty name. The strings with a null character are given their length, because
// without it L"/a\0b" would end after "/a" and be a valid path.
TEST_F(TempPathTest, TempFilePathNeverLeavesTheTempFolder) {
  ScopedQuillonEditionForTest desktop(false);
  struct Case {
    std::wstring filespaceId;
    std::wstring remotePath;
    std::wstring fileName;
  } cases[] = {
      {L"fs1", L"/../../etc/", L"passwd"},
      {L"fs1", L"/docs/..", L"x"},
      {L"fs1", L"..", L"x"},
      {L"..", L"/", L"x"},
      {L".", L"/", L"x"},
      {L"", L"/", L"x"},
      {L"fs1/../..", L"/", L"x"},
      {L"fs1", L"/", L"../x"},
      {L"fs1", L"/", L".."},
      {L"fs1", L"/", L""},
      {L"fs1", L"/", L"a/b"},
      {L"fs1", std::wstring(L"/a\0b", 4), L"x"},
      {L"fs1", L"/", std::wstring(L"x\0y", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.filespaceId + L" " + c.remotePath + L" " + c.fileName));
    ExpectThrows<ExSystemErrorMisc>([&] { MakeTempFilePath(c.filespaceId, c.remotePath, c.fileName); },
                                    [&](const ExSystemErrorMisc& e) {
                                      EXPECT_EQ(e.GetError(), 123u);
                                      EXPECT_EQ(e.GetUserText(), L"File or folder name contains invalid symbols");
                                    });
  }
  // Dots inside names are ordinary characters.
  EXPECT_NO_THROW(MakeTempFilePath(L"fs1", L"/a..b/.hidden/", L"..report"));
  EXPECT_FALSE(fs::exists(temp_.path() / "etc"));
}

// A stand-in for xdg-open on PATH that writes its arguments, one per line, into a FIFO.
class OpenUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path script = temp_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HVX_TEST_FIFO\"\n";
    // Gives the script its execute permission, without which it could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    fifo_ = temp_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // Opened before the opener starts, so its write end finds a reader; non-blocking until then.
    reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
  }
  // Also runs when SetUp stopped early; reader_ is then still -1 and the close merely fails.
  void TearDown() override { ::close(reader_); }

  // What the opener wrote, once it has closed the FIFO (bounded wait).
  std::string ReadOpenerArguments() {
    std::string all;
    // A read of 0 bytes says only that no writer has the FIFO open. Before any data the opener may
    // not have got there yet, so the loop goes on; after data it means the opener has finished.
    bool seenData = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      pollfd entry{reader_, POLLIN, 0};
      // The deadline is needed besides poll's own limit, since empty reads before the first data
      // could otherwise repeat without end.
      if (::poll(&entry, 1, 5000) <= 0 || std::chrono::steady_clock::now() > deadline) {
        return all + "<timed out>";
      }
      char buffer[512];
      ssize_t n = ::read(reader_, buffer, sizeof buffer);
      if (n > 0) {
        all.append(buffer, static_cast<size_t>(n));
        seenData = true;
      } else if (n == 0 && seenData) {
        return all;
      }
    }
  }

  TempFolder temp_;
  ScopedEnv path_{"PATH", temp_.path().string() + ":/usr/bin:/bin"};
  // Must name the same file as fifo_, which gets its value later, in SetUp.
  ScopedEnv fifoEnv_{"HVX_TEST_FIFO", (temp_.path() / "fifo").string()};
  fs::path fifo_;
  int reader_ = -1;
};

TEST_F(OpenUrlTest, HandsTheAddressToTheOpenerAsOneArgument) {
  // A shell would split this address at & and ; and run the part in $( ). One unchanged output
  // line shows that no shell took it apart.
  OpenUrl(L"https://example.test/a?b=1&c=$(touch%20x);d");
  EXPECT_EQ(ReadOpenerArguments(), "https://example.test/a?b=1&c=$(touch%20x);d\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

// "--help" is among the refused because the opener would take it as an option. Had a refused
// address reached the opener, its line could turn up in the single read at the end.
TEST_F(OpenUrlTest, OnlyWebAddressesAreOpened) {
  ScopedQuillonEditionForTest desktop(false);
  for (const wchar_t* address :
       {L"file:///etc/passwd", L"javascript:alert(1)", L"--help", L"", L"ftp://h/x", L"not a url"}) {
    SCOPED_TRACE(Common::ToUtf8(address));
    ExpectThrows<ExSystemErrorMisc>([&] { OpenUrl(address); },
                                    [&](const ExSystemErrorMisc& e) {
                                      EXPECT_EQ(e.GetUserText(), L"Error getting system path");
                                      EXPECT_EQ(e.GetError(), 87u);
                                    });
  }
  OpenUrl(L"http://127.0.0.1:8080/help");
  EXPECT_EQ(ReadOpenerArguments(), "http://127.0.0.1:8080/help\n");
}

TEST(OpenUrlWithoutOpenerTest, MissingOpenerIsReported) {
  TempFolder empty;
  // With one empty folder as the whole PATH, no xdg-open can be found; the address itself is
  // valid, so the error differs from the one for refused addresses.
  ScopedEnv path("PATH", empty.path().string());
  ExpectThrows<ExSystemErrorMisc>([&] { OpenUrl(L"https://example.test/"); },
                                  [&](const ExSystemErrorMisc& e) { EXPECT_EQ(e.GetError(), 2u); });
}

}  // namespace
