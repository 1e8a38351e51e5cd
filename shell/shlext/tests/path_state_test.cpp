// The overlay questions: what each test says of the manager's answer, the 2000 ms cache and failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/messages/MirrorMessages.h"
#include "platform/Clock.h"
#include "shell/shlext/tests/ClientFixture.h"

namespace ShlextTest {
namespace {

struct Flags {
  bool synced, syncing, error, warning, checkedOut, syncRoot, folderSynced;
  friend bool operator==(const Flags&, const Flags&) = default;
};

Flags AskEverything(CHVXShellExtClientManager& client, const std::wstring& path) {
  return {client.IsPathSynced(path),  client.IsPathSyncing(path),    client.IsPathError(path),
          client.IsPathWarning(path), client.IsPathCheckedOut(path), client.IsPathSyncRoot(path),
          client.IsFolderSynced(path)};
}

std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "synced " << f.synced << " syncing " << f.syncing << " error " << f.error << " warning " << f.warning
             << " checkedOut " << f.checkedOut << " root " << f.syncRoot << " folderSynced " << f.folderSynced;
}

class PathStateTest : public ClientFixture {
 protected:
  PathStateTest() {
    AnswerStates();
    m_manager.Start();
  }
};

TEST_F(PathStateTest, EachTestReadsTheAnswerAsTheOverlaysNeedIt) {
  struct Row {
    CHVXResIsPathInMirror answer;
    Flags expected;
  };
  const std::vector<Row> rows = {
      // state, root, automatic    synced syncing error warning checked-out root folder-synced
      {{2, false, true}, {true, false, false, false, false, false, true}},
      {{2, true, true}, {false, false, false, false, false, true, true}},     // a root: its own overlay only
      {{4, true, true}, {false, true, false, false, false, true, true}},      // syncing looks not at the root
      {{4, false, false}, {false, false, false, false, false, false, true}},  // automatic sync off
      {{7, false, true}, {false, false, true, false, false, false, true}},
      {{8, false, true}, {false, false, false, true, false, false, true}},
      {{9, false, true}, {false, false, false, false, true, false, true}},
      {{2, true, false}, {false, false, false, false, false, true, true}},     // the root overlay all the same
      {{1, false, false}, {false, false, false, false, false, false, false}},  // no synchronized folder
  };
  const auto client = MakeClient();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::wstring path = L"/home/u/row" + std::to_wstring(i);
    SetState(path, rows[i].answer);
    EXPECT_EQ(AskEverything(*client, path), rows[i].expected)
        << "state " << rows[i].answer.m_state << " root " << rows[i].answer.m_isRoot << " automatic "
        << rows[i].answer.m_automaticSync;
  }
  // Seven questions for each path within the answer's life: one request each.
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), rows.size());
}

TEST_F(PathStateTest, AFailureAnswersNothingAndIsCachedNowhere) {
  const auto client = MakeClient();
  const Flags nothing{false, false, false, false, false, false, false};
  const std::wstring broken = L"/home/u/broken";  // the fake answers with an error
  EXPECT_EQ(AskEverything(*client, broken), nothing);
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), 7u);  // every question asked again

  // No manager at all: nothing either, and the manager is not started by an overlay question.
  m_manager.Stop();
  SetState(L"/home/u/a", {2, false, true});
  EXPECT_EQ(AskEverything(*client, L"/home/u/a"), nothing);
  m_manager.ClearJournal();
  m_manager.Start();
  EXPECT_TRUE(client->IsPathSynced(L"/home/u/a"));
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), 1u);
}

TEST_F(PathStateTest, AnAnswerLivesUnder2000MillisecondsAcrossTheTickCountsWrap) {
  Platform::ManualClock clock(4294966296ull, 0);  // GetTickCount 1000 ms before it wraps to 0
  Platform::ScopedClockOverrideForTest useClock(clock);
  const auto client = MakeClient();
  SetState(L"/home/u/a", {2, false, true});

  EXPECT_TRUE(client->IsPathSynced(L"/home/u/a"));
  clock.Advance(1999);  // GetTickCount 999: 1999 ms old
  EXPECT_TRUE(client->IsPathSynced(L"/home/u/a"));
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), 1u);

  SetState(L"/home/u/a", {7, false, true});
  clock.Advance(1);  // GetTickCount 1000: 2000 ms old, asked again
  EXPECT_TRUE(client->IsPathError(L"/home/u/a"));
  EXPECT_EQ(m_manager.CountOf<CHVXReqIsPathInMirror>(), 2u);
}

TEST_F(PathStateTest, PathsAreCachedAndAskedByTheirExactText) {
  const auto client = MakeClient();
  const std::vector<std::wstring> paths = {L"/home/u/Dir", L"/home/u/dir", L"/home/u/-x:\\y\nz"};
  for (const auto& path : paths) {
    SetState(path, {2, false, true});
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& path : paths) {
      EXPECT_TRUE(client->IsPathSynced(path));
    }
  }
  EXPECT_EQ(AskedPaths(), paths);
}

TEST_F(PathStateTest, TheMenuQuestionsFallBackToTheirSafeAnswers) {
  using Quillon = PipeTag::CheckIsQuillonApplication;
  using ReadOnly = PipeTag::CheckIsCurrentOrganizationReadOnly;
  const auto client = MakeClient();

  m_manager.AnswerAlways<CHVXReqNoParams<Quillon>>(CHVXResBool<Quillon>(true));
  m_manager.AnswerAlways<CHVXReqNoParams<ReadOnly>>(CHVXResBool<ReadOnly>(false));
  EXPECT_TRUE(client->IsQuillonApplication());
  EXPECT_FALSE(client->IsCurrentOrganizationReadOnly());

  // An answer of another class, then an error answer, then no manager.
  m_manager.AnswerAlways<CHVXReqNoParams<Quillon>>(CHVXResBool<ReadOnly>(true));
  m_manager.AnswerAlways<CHVXReqNoParams<ReadOnly>>(CHVXResBool<Quillon>(false));
  EXPECT_FALSE(client->IsQuillonApplication());
  EXPECT_TRUE(client->IsCurrentOrganizationReadOnly());
  m_manager.On<CHVXReqNoParams<Quillon>>([](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"no"); });
  m_manager.On<CHVXReqNoParams<ReadOnly>>([](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"no"); });
  EXPECT_FALSE(client->IsQuillonApplication());
  EXPECT_TRUE(client->IsCurrentOrganizationReadOnly());
  m_manager.Stop();
  EXPECT_FALSE(client->IsQuillonApplication());
  EXPECT_TRUE(client->IsCurrentOrganizationReadOnly());
}

}  // namespace
}  // namespace ShlextTest
