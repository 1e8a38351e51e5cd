// The deferred change notices: collapsed per path, sent in path order, once a second by their own thread.

#include <gtest/gtest.h>

#include <chrono>

#include "shell/shlext/ChangeNotifyUpdater.h"
#include "shell/shlext/tests/NoticeFixture.h"

namespace {

using ShlextTest::NoticeRecorder;
using ShlextTest::PathNotice;

constexpr std::chrono::hours kNever{1};

TEST(ChangeNotifyUpdaterTest, AFlushSendsTheLatestEventOfEachPathInPathOrder) {
  NoticeRecorder recorder;
  CSHChangeNotifyUpdater updater(kNever);
  updater.Queue(Com::SHCNE_UPDATEDIR, L"/m/b");
  updater.Queue(Com::SHCNE_UPDATEDIR, L"/m/a");
  updater.Queue(Com::SHCNE_UPDATEITEM, L"/m/a");  // replaces the folder update of the same path
  updater.Queue(Com::SHCNE_UPDATEDIR, L"/m/A");   // another text: another notice
  updater.Queue(Com::SHCNE_UPDATEDIR, L"/m/odd\\name:\n");

  updater.Flush();
  EXPECT_EQ(recorder.Delivered(), (std::vector<Com::ChangeNotice>{
                                      PathNotice(Com::SHCNE_UPDATEDIR, L"/m/A"),
                                      PathNotice(Com::SHCNE_UPDATEITEM, L"/m/a"),
                                      PathNotice(Com::SHCNE_UPDATEDIR, L"/m/b"),
                                      PathNotice(Com::SHCNE_UPDATEDIR, L"/m/odd\\name:\n"),
                                  }));

  updater.Flush();  // nothing pending: nothing sent
  EXPECT_EQ(recorder.Delivered().size(), 4u);
}

TEST(ChangeNotifyUpdaterTest, ItsThreadFlushesWithoutBeingAsked) {
  NoticeRecorder recorder;
  CSHChangeNotifyUpdater updater;  // every second
  updater.Queue(Com::SHCNE_UPDATEDIR, L"/m/a");
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Delivered(), std::vector<Com::ChangeNotice>{PathNotice(Com::SHCNE_UPDATEDIR, L"/m/a")});
}

TEST(ChangeNotifyUpdaterTest, DestroyingItEndsThePauseAndDropsWhatIsPending) {
  NoticeRecorder recorder;
  {
    CSHChangeNotifyUpdater updater(kNever);  // a destructor that waited out the pause would hang here
    updater.Queue(Com::SHCNE_UPDATEDIR, L"/m/a");
  }
  EXPECT_TRUE(recorder.Delivered().empty());
}

}  // namespace
