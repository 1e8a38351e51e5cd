/*
 * Checks two ways of holding one shared object per class: one made on the first request, even when
 * threads ask together or the constructor throws, and one its owner creates and releases. The held
 * object belongs to the whole process and outlives a single test, so tests that replace or create
 * one restore the former state at their end.
 */
#include "common/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Counted {
  Counted() { ++constructions; }
  static inline std::atomic<int> constructions{0};
};

TEST(SingletonAutoCreate, SixteenThreadsAskingFirstAtOnceGetOneObject) {
  constexpr int kThreads = 16;
  // Holds every thread until all sixteen have arrived, so that their first calls overlap. Without
  // it an early thread could finish the creation before the others start.
  std::barrier start(kThreads);
  std::vector<std::shared_ptr<Counted>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed; the joins make the results visible to the checks.
      seen[i] = SingletonAutoCreate<Counted>::instance();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(Counted::constructions, 1);
  for (const auto& instance : seen) {
    EXPECT_EQ(instance, seen.front());
  }
}

struct FailsFirst {
  FailsFirst() {
    // The counter goes up before the throw, so the failed attempt counts too: one failure and one
    // success make the 2 the test expects.
    if (attempts++ == 0) {
      throw std::runtime_error("not yet");
    }
  }
  static inline int attempts = 0;
};

TEST(SingletonAutoCreate, AConstructorThatThrowsLeavesNothingAndTheNextCallTriesAgain) {
  EXPECT_THROW(SingletonAutoCreate<FailsFirst>::instance(), std::runtime_error);
  const auto instance = SingletonAutoCreate<FailsFirst>::instance();
  EXPECT_NE(instance, nullptr);
  EXPECT_EQ(SingletonAutoCreate<FailsFirst>::instance(), instance);
  EXPECT_EQ(FailsFirst::attempts, 2);
}

// A class whose tests put another object in its place, and put back the one they replaced.
class Replaceable : public SingletonAutoCreate<Replaceable> {
 public:
  using SingletonAutoCreate<Replaceable>::ReplaceInstance;
};

TEST(SingletonAutoCreate, AReplacementIsTheInstanceUntilTheOldOneIsPutBack) {
  const auto made = Replaceable::instance();
  const auto replacement = std::make_shared<Replaceable>();
  EXPECT_EQ(Replaceable::ReplaceInstance(replacement), made);
  EXPECT_EQ(Replaceable::instance(), replacement);
  EXPECT_EQ(Replaceable::ReplaceInstance(made), replacement);
  EXPECT_EQ(Replaceable::instance(), made);
}

TEST(SingletonAutoCreate, AnEmptyReplacementLetsTheNextCallMakeAFreshInstance) {
  const auto made = Replaceable::instance();
  EXPECT_EQ(Replaceable::ReplaceInstance(nullptr), made);
  const auto fresh = Replaceable::instance();
  EXPECT_NE(fresh, nullptr);
  EXPECT_NE(fresh, made);
  Replaceable::ReplaceInstance(made);
}

class Manager : public SingletonManualCreate<Manager> {
 public:
  virtual int Edition() const { return 0; }
};

class ServerManager final : public Manager {
 public:
  explicit ServerManager(int edition) : m_edition(edition) {}
  // Asks for the instance in the middle of destruction. If Release destroyed the object under a
  // lock that Instance() needs as well, this call could hang.
  ~ServerManager() override { seenAtDestruction = Instance(); }
  int Edition() const override { return m_edition; }
  static inline std::shared_ptr<Manager> seenAtDestruction;

 private:
  int m_edition;
};

TEST(SingletonManualCreate, CreatedAndReleasedByItsOwner) {
  EXPECT_EQ(Manager::Instance(), nullptr);

  const std::shared_ptr<Manager> created = Manager::Create<ServerManager>(2);
  EXPECT_EQ(Manager::Instance(), created);
  EXPECT_EQ(Manager::Instance()->Edition(), 2);
  EXPECT_THROW(Manager::Create<ServerManager>(3), std::logic_error);

  Manager::Release();
  EXPECT_EQ(Manager::Instance(), nullptr);
  EXPECT_EQ(created->Edition(), 2);  // a holder keeps its copy
}

TEST(SingletonManualCreate, TheDestructorRunsOutsideTheLockAndSeesNoInstance) {
  // Starts as non-null, so that the null found after Release proves the destructor ran and stored
  // what it saw.
  ServerManager::seenAtDestruction = std::make_shared<Manager>();
  Manager::Create<ServerManager>(1);
  Manager::Release();
  EXPECT_EQ(ServerManager::seenAtDestruction, nullptr);
  EXPECT_NE(Manager::Create(), nullptr);
  Manager::Release();
}

}  // namespace
