#include "ipc/RegistryList.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "ipc/EditionRegistryAccessors.h"
#include "ipc/tests/registry_test_support.h"
#include "testing/support/ExpectThrows.h"

namespace {

using TestSupport::ExpectThrows;

using namespace RegistryTestSupport;
using List = std::vector<std::wstring>;

class RegistryListTest : public ::testing::Test {
 protected:
  List Load(const CRegistryList& list) const {
    List entries;
    list.Load(entries);
    return entries;
  }

  TempHives m_hives;
  CHVXERegistryAccessor m_accessor{m_hives.DesktopRegistry()};
  CRegistryList m_list{&m_accessor, L"Recent", 5};
};

TEST_F(RegistryListTest, KeepsTheNewestEntriesUpToTheMaximum) {
  for (const wchar_t* entry : {L"a", L"b", L"c", L"d", L"e", L"f", L"g"}) {
    m_list.Add(entry);
  }
  EXPECT_EQ(Load(m_list), (List{L"c", L"d", L"e", L"f", L"g"}));
  EXPECT_EQ(m_accessor.ReadUserString(L"Recent"), L"c|d|e|f|g");
}

TEST_F(RegistryListTest, LoadSkipsEmptyPiecesAndTrimsWhatItAppendsTo) {
  const struct {
    const wchar_t* stored;
    List loaded;
  } cases[] = {
      {L"a||b|", {L"a", L"b"}},
      {L"|a|", {L"a"}},
      {L"", {}},
      {L"1|2|3|4|5|6|7", {L"3", L"4", L"5", L"6", L"7"}},
  };
  for (const auto& c : cases) {
    m_accessor.WriteUserString(L"Recent", c.stored);
    EXPECT_EQ(Load(m_list), c.loaded) << c.stored;
  }
  m_accessor.WriteUserString(L"Recent", L"x|y");
  List entries = {L"p", L"q", L"r", L"s"};
  m_list.Load(entries);
  EXPECT_EQ(entries, (List{L"q", L"r", L"s", L"x", L"y"}));
}

TEST_F(RegistryListTest, MissingOrUnreadableValueLoadsAsEmpty) {
  EXPECT_EQ(Load(m_list), List{});
  m_accessor.WriteUserString(L"Recent", std::wstring(10240, L'x'));  // over the read buffer
  EXPECT_EQ(Load(m_list), List{});
  m_list.Add(L"new");
  EXPECT_EQ(Load(m_list), List{L"new"});
}

TEST_F(RegistryListTest, AddKeepsDuplicates) {
  m_list.Add(L"/home/u/a.txt");
  m_list.Add(L"/home/u/b.txt");
  m_list.Add(L"/home/u/a.txt");
  EXPECT_EQ(Load(m_list), (List{L"/home/u/a.txt", L"/home/u/b.txt", L"/home/u/a.txt"}));
}

TEST_F(RegistryListTest, SaveTrimsTheListAndJoinsItWithBars) {
  List entries = {L"1", L"2", L"3", L"4", L"5", L"6"};
  m_list.Save(entries);
  EXPECT_EQ(entries, (List{L"2", L"3", L"4", L"5", L"6"}));
  EXPECT_EQ(m_accessor.ReadUserString(L"Recent"), L"2|3|4|5|6");
  List trailingEmpty = {L"a", L""};
  m_list.Save(trailingEmpty);
  EXPECT_EQ(m_accessor.ReadUserString(L"Recent"), L"a");
}

// A bar inside an entry would split it into two entries at the next load.
TEST_F(RegistryListTest, EntryWithABarIsRefusedAndNothingChanges) {
  m_list.Add(L"kept");
  ExpectThrows<ExRegistryError>([&] { m_list.Add(L"/home/u/a|b.txt"); },
                                [&](const ExRegistryError& e) {
                                  EXPECT_EQ(e.GetReason(), ExRegistryError::SetValue);
                                  EXPECT_EQ(e.GetError(), 87u);
                                  EXPECT_EQ(e.GetValueName(), L"Recent");
                                });
  List entries = {L"x", L"y|z"};
  ExpectThrows<ExRegistryError>([&] { m_list.Save(entries); },
                                [&](const ExRegistryError& e) { EXPECT_EQ(e.GetError(), 87u); });
  EXPECT_EQ(m_accessor.ReadUserString(L"Recent"), L"kept");
}

// Five long paths would make a text no string read takes, and the list would load as empty from then on.
TEST_F(RegistryListTest, StoredTextAlwaysFitsAStringRead) {
  const std::wstring longPath = L"/" + std::wstring(4000, L'd');  // 8002 bytes as stored
  for (wchar_t last : {L'1', L'2', L'3'}) {
    m_list.Add(longPath + last);
  }
  // (EXPECT_TRUE: a failure would print the long paths.)
  EXPECT_TRUE(Load(m_list) == (List{longPath + L'2', longPath + L'3'}));

  List entries = {L"a", longPath + L'4', longPath + L'5', longPath + L'6', L"b"};
  m_list.Save(entries);
  EXPECT_TRUE(entries == (List{longPath + L'5', longPath + L'6', L"b"}));
  EXPECT_TRUE(Load(m_list) == entries);

  const std::wstring tooLong = L"/" + std::wstring(10239, L'x');  // 20480 bytes and the NUL
  ExpectThrows<ExRegistryError>([&] { m_list.Add(tooLong); },
                                [&](const ExRegistryError& e) { EXPECT_EQ(e.GetError(), 87u); });
  EXPECT_TRUE(Load(m_list) == entries);
}

TEST_F(RegistryListTest, RecentFileListHoldsFiveFilesInItsValue) {
  CHVXRecentList recent(&m_accessor);
  for (int i = 1; i <= 6; ++i) {
    recent.Add(L"/f" + std::to_wstring(i));
  }
  EXPECT_EQ(m_accessor.ReadUserString(L"RecentFileList"), L"/f2|/f3|/f4|/f5|/f6");
}

// Two processes adding at once: each add reads, appends and writes in one transaction, so none is lost.
TEST_F(RegistryListTest, TwoProcessesAddingAtOnceLoseNoEntry) {
  constexpr int kPerProcess = 30;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      CHVXERegistryAccessor accessor(m_hives.DesktopRegistry());
      CRegistryList list(&accessor, L"Shared", 1000);
      for (int i = 0; i < kPerProcess; ++i) {
        try {
          list.Add(L"p" + std::to_wstring(p) + L"-" + std::to_wstring(i));
        } catch (const ExRegistryError& e) {
          std::fprintf(stderr, "process %d, add %d: reason %d, error %u\n", p, i, e.GetReason(), e.GetError());
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  List entries;
  CRegistryList(&m_accessor, L"Shared", 1000).Load(entries);
  ASSERT_EQ(entries.size(), 2u * kPerProcess);
  for (int p = 0; p < 2; ++p) {
    // Each process's entries are all there, in the order it added them.
    List own;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(own),
                 [&](const std::wstring& e) { return e.rfind(L"p" + std::to_wstring(p) + L"-", 0) == 0; });
    ASSERT_EQ(own.size(), static_cast<std::size_t>(kPerProcess));
    for (int i = 0; i < kPerProcess; ++i) {
      EXPECT_EQ(own[i], L"p" + std::to_wstring(p) + L"-" + std::to_wstring(i));
    }
  }
}

}  // namespace
