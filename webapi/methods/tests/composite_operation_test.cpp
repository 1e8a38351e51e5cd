// The life every operation made of sub-operations shares (PutBigFile, Upload): begun once, its owner told
// once and in the mode of its end, and a destruction that aborts and waits for the end while running the
// calls queued to the destroying thread.

#include "webapi/methods/CompositeOperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace HVXClient {
namespace {

class RecordingCompletion final : public Common::Completion {
 public:
  void OnComplete(Common::Operation*, int mode) override {
    modes.push_back(mode);
    if (inside) inside();
  }
  std::vector<int> modes;
  std::function<void()> inside;
};

// A composite whose abort hands its end to `onAbort`.
class TestComposite final : public CompositeOperation {
 public:
  ~TestComposite() override { AbortAndWait(); }

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    BeginOnce(completion);
    return false;
  }
  void End() override {}
  void Abort() noexcept override {
    ++aborts;
    if (onAbort) onAbort(*this);
  }
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return {}; }

  void End(int mode) { Deliver(mode); }

  std::atomic<int> aborts{0};
  std::function<void(TestComposite&)> onAbort;
};

TEST(CompositeOperationTest, ASecondBeginIsRefused) {
  TestComposite operation;
  const auto completion = std::make_shared<RecordingCompletion>();
  operation.Begin(completion);
  EXPECT_THROW(operation.Begin(completion), std::logic_error);
  operation.End(Common::kCompletedElsewhere);
  EXPECT_EQ(completion->modes, std::vector<int>{Common::kCompletedElsewhere});
}

TEST(CompositeOperationTest, TheOwnerIsToldOnceInTheModeOfTheFirstEnd) {
  TestComposite operation;
  const auto completion = std::make_shared<RecordingCompletion>();
  operation.Begin(completion);
  operation.End(Common::kCompletedInBegin);
  operation.End(Common::kCompletedElsewhere);
  EXPECT_EQ(completion->modes, std::vector<int>{Common::kCompletedInBegin});
}

TEST(CompositeOperationTest, AnOperationNeverBegunIsDestroyedWithoutAnAbort) {
  std::atomic<int> aborts{0};
  {
    TestComposite operation;
    operation.onAbort = [&](TestComposite&) { ++aborts; };
  }
  EXPECT_EQ(aborts, 0);
}

TEST(CompositeOperationTest, TheOwnerMayDestroyTheOperationInsideItsCompletion) {
  auto* operation = new TestComposite;
  const auto completion = std::make_shared<RecordingCompletion>();
  completion->inside = [&] { delete operation; };
  operation->Begin(completion);
  operation->End(Common::kCompletedElsewhere);  // returns: the destruction did not wait for itself
  EXPECT_EQ(completion->modes.size(), 1u);
}

TEST(CompositeOperationTest, DestroyingARunningOperationAbortsItAndRunsCallsQueuedToTheDestroyingThread) {
  // The sub-operation's end reaches the operation through a call queued to the destroying thread: a wait
  // that ran no queued calls would never end.
  const auto completion = std::make_shared<RecordingCompletion>();
  std::thread ender;
  {
    TestComposite operation;
    operation.Begin(completion);
    const Platform::ThreadHandle destroyer = Platform::CurrentThread();
    operation.onAbort = [&ender, destroyer](TestComposite& self) {
      ender = std::thread(
          [&self, destroyer] { Platform::QueueApc(destroyer, [&self] { self.End(Common::kCompletedElsewhere); }); });
    };
  }
  ender.join();
  // The owner is not told of an end that came with the destruction.
  EXPECT_TRUE(completion->modes.empty());
}

TEST(CompositeOperationTest, ADestructionOnAnotherThreadWaitsForADeliveryUnderWay) {
  auto operation = std::make_unique<TestComposite>();
  const auto completion = std::make_shared<RecordingCompletion>();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
  completion->inside = [&] {
    entered.set_value();
    released.wait();
    returned = true;
  };
  operation->Begin(completion);
  std::thread deliverer([&] { operation->End(Common::kCompletedElsewhere); });
  entered.get_future().wait();
  std::thread destroyer([&] {
    operation.reset();
    EXPECT_TRUE(returned);
  });
  // The destroyer is held until the completion returns; then both end.
  release.set_value();
  destroyer.join();
  deliverer.join();
}

}  // namespace
// A sub-operation that tells when it is destroyed.
class Piece final : public Common::Operation {
 public:
  Piece(char name, std::string& destroyed) : m_name(name), m_destroyed(destroyed) {}
  ~Piece() override { m_destroyed += m_name; }
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return std::wstring(1, static_cast<wchar_t>(m_name)); }

 private:
  const char m_name;
  std::string& m_destroyed;
};

// Ended sub-operations are held while one of them may still be inside its completion, and handed back
// for destruction afterwards: a long chain (a file of many pieces) keeps no more than that alive.
TEST(EndedSubOperationsTest, EachEndFreesTheOnesBeforeUnlessItCameInsideABegin) {
  constexpr int kElsewhere = Common::kCompletedElsewhere;
  constexpr int kInBegin = Common::kCompletedInBegin;
  struct Case {
    const char* what;
    std::vector<int> endModes;  // the ends of pieces a, b, c, ... in turn
    std::string destroyedAtTheEnds;
    std::string last;
  };
  const Case cases[] = {
      {"one after the other", {kElsewhere, kElsewhere, kElsewhere, kElsewhere}, "abc", "d"},
      {"ends inside Begin keep the chain", {kElsewhere, kInBegin, kInBegin}, "", "c"},
      {"an end elsewhere frees what ends inside Begin kept", {kElsewhere, kInBegin, kInBegin, kElsewhere}, "abc", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string destroyed;
    {
      EndedSubOperations ended;
      char name = 'a';
      for (const int mode : c.endModes) {
        EndedSubOperations::Operations freed = ended.Park(std::make_shared<Piece>(name++, destroyed), mode);
        freed.clear();
      }
      EXPECT_EQ(destroyed, c.destroyedAtTheEnds);
      ASSERT_NE(ended.Last(), nullptr);
      EXPECT_EQ(ended.Last()->GetDescription(), std::wstring(c.last.begin(), c.last.end()));
      EXPECT_TRUE(ended.Park(nullptr, kInBegin).empty()) << "nothing ended";
      EndedSubOperations::Operations all = ended.TakeAll();
      EXPECT_EQ(ended.Last(), nullptr);
      all.clear();
    }
    EXPECT_EQ(destroyed.size(), c.endModes.size()) << "every piece is destroyed once: " << destroyed;
  }
}

}  // namespace HVXClient
