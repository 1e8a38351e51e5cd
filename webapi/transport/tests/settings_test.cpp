/*
 * Checks the Settings object on its own, without a transport: its default values, its copies, and
 * its text accessors under concurrent use. AllChanged builds an object whose values all differ
 * from the defaults, and ExpectSameValues compares two objects getter by getter, so the copy test
 * notices a field that was left behind. A new setting therefore has to be added to the defaults
 * test and to both helpers, or a copy that drops it goes unnoticed.
 */
#include "webapi/transport/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace HVXClient {
namespace {

class NullLog final : public Common::ILogText {
 public:
  void Write(const std::wstring&) override {}
};

TEST(Settings, Defaults) {
  const Settings s;
  EXPECT_EQ(s.GetActiveTransferLimit(), 20);
  EXPECT_EQ(s.GetMaxConnections(), 40);
  EXPECT_EQ(s.GetSocketWaitMs(), 1000);
  EXPECT_TRUE(s.GetUseSystemProxy());
  EXPECT_EQ(s.GetLowSpeedTime(), 0);
  EXPECT_EQ(s.GetLowSpeedLimit(), 0);
  EXPECT_EQ(s.GetMaxSendSpeed(), 0);
  EXPECT_EQ(s.GetMaxReceiveSpeed(), 0);
  EXPECT_EQ(s.GetApiTimeout(), 0);
  EXPECT_EQ(s.GetApiLongTimeout(), 0);
  EXPECT_FALSE(s.GetWantHidden());
  EXPECT_EQ(s.GetProxyPort(), 0);
  EXPECT_EQ(s.GetProxyAuthMode(), 0);
  EXPECT_EQ(s.GetRequestLogPath(), L"");
  EXPECT_EQ(s.GetClientType(), L"");
  EXPECT_EQ(s.GetClientVersion(), L"");
  EXPECT_EQ(s.GetProxyHost(), L"");
  EXPECT_EQ(s.GetProxyUserName(), L"");
  EXPECT_EQ(s.GetProxyPassword(), L"");
  EXPECT_EQ(s.GetCaFile(), L"");
  // Without a log set the pointer is null, so users of GetRequestLog have to expect that.
  EXPECT_EQ(s.GetRequestLog(), nullptr);
}

// The nine numbers 3 to 11 differ from one another, so a copy that mixed up two of these fields
// would show as well as one that dropped a field.
Settings AllChanged() {
  Settings s;
  s.SetActiveTransferLimit(3);
  s.SetMaxConnections(4);
  s.SetSocketWaitMs(5);
  s.SetUseSystemProxy(false);
  s.SetLowSpeedTime(6);
  s.SetLowSpeedLimit(7);
  s.SetMaxSendSpeed(8);
  s.SetMaxReceiveSpeed(9);
  s.SetApiTimeout(10);
  s.SetApiLongTimeout(11);
  s.SetWantHidden(true);
  s.SetProxyPort(3128);
  s.SetProxyAuthMode(3);
  s.SetRequestLogPath(L"/tmp/requests.log");
  s.SetClientType(L"hvxe");
  s.SetClientVersion(L"1.0.0.0");
  s.SetProxyHost(L"proxy.example");
  s.SetProxyUserName(L"user");
  s.SetProxyPassword(L"secret");
  s.SetCaFile(L"/etc/ca.pem");
  s.SetRequestLog(std::make_shared<NullLog>());
  return s;
}

// EXPECT rather than ASSERT lets one run report all the fields that differ.
void ExpectSameValues(const Settings& a, const Settings& b) {
  EXPECT_EQ(a.GetActiveTransferLimit(), b.GetActiveTransferLimit());
  EXPECT_EQ(a.GetMaxConnections(), b.GetMaxConnections());
  EXPECT_EQ(a.GetSocketWaitMs(), b.GetSocketWaitMs());
  EXPECT_EQ(a.GetUseSystemProxy(), b.GetUseSystemProxy());
  EXPECT_EQ(a.GetLowSpeedTime(), b.GetLowSpeedTime());
  EXPECT_EQ(a.GetLowSpeedLimit(), b.GetLowSpeedLimit());
  EXPECT_EQ(a.GetMaxSendSpeed(), b.GetMaxSendSpeed());
  EXPECT_EQ(a.GetMaxReceiveSpeed(), b.GetMaxReceiveSpeed());
  EXPECT_EQ(a.GetApiTimeout(), b.GetApiTimeout());
  EXPECT_EQ(a.GetApiLongTimeout(), b.GetApiLongTimeout());
  EXPECT_EQ(a.GetWantHidden(), b.GetWantHidden());
  EXPECT_EQ(a.GetProxyPort(), b.GetProxyPort());
  EXPECT_EQ(a.GetProxyAuthMode(), b.GetProxyAuthMode());
  EXPECT_EQ(a.GetRequestLogPath(), b.GetRequestLogPath());
  EXPECT_EQ(a.GetClientType(), b.GetClientType());
  EXPECT_EQ(a.GetClientVersion(), b.GetClientVersion());
  EXPECT_EQ(a.GetProxyHost(), b.GetProxyHost());
  EXPECT_EQ(a.GetProxyUserName(), b.GetProxyUserName());
  EXPECT_EQ(a.GetProxyPassword(), b.GetProxyPassword());
  EXPECT_EQ(a.GetCaFile(), b.GetCaFile());
  // Compares addresses: a copy has to share the log object of its source.
  EXPECT_EQ(a.GetRequestLog(), b.GetRequestLog());
}

TEST(Settings, CopiesAndAssignmentsCarryEveryField) {
  const Settings original = AllChanged();
  const Settings copy(original);
  ExpectSameValues(copy, original);
  // Starts from the defaults, so the assignment has to replace each value.
  Settings assigned;
  assigned = original;
  ExpectSameValues(assigned, original);
  // Guards against an empty proof: if the setters did nothing, defaults would be compared with
  // defaults. Here 3 stands against 20.
  EXPECT_NE(original.GetActiveTransferLimit(), Settings().GetActiveTransferLimit());
}

TEST(Settings, ACopyIsIndependentOfItsSource) {
  Settings original = AllChanged();
  const Settings copy(original);
  original.SetClientType(L"other");
  original.SetActiveTransferLimit(99);
  EXPECT_EQ(copy.GetClientType(), L"hvxe");
  EXPECT_EQ(copy.GetActiveTransferLimit(), 3);
}

// Readers of a shared copy and a writer of its texts: the locked accessors keep every read whole.
TEST(Settings, TextsAreReadWholeWhileAnotherThreadWritesThem) {
  Settings shared;
  shared.SetProxyHost(L"a");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even rounds write one character, odd rounds 100, which is too long for the string's usual
    // inline buffer, so the storage changes along with the length.
    for (int i = 0; i < 2000; ++i) shared.SetProxyHost(i % 2 ? std::wstring(100, L'x') : std::wstring(L"a"));
    stop = true;
  });
  while (!stop) {
    const std::wstring host = shared.GetProxyHost();
    ASSERT_TRUE(host == L"a" || host == std::wstring(100, L'x'));
    // The copy constructor reads the source while the writer runs, so it needs the lock as much as
    // the getter does.
    const Settings copy(shared);
    const std::wstring copied = copy.GetProxyHost();
    ASSERT_TRUE(copied == L"a" || copied == std::wstring(100, L'x'));
  }
  // The writer refers to shared and stop, so it has to end before they are destroyed.
  writer.join();
}

}  // namespace
}  // namespace HVXClient
