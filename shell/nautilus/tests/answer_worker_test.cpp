// The extension's worker: what the file manager waits for goes before what is asked ahead of need, and a
// question already waiting is not asked twice.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/nautilus/AnswerWorker.h"
#include "testing/support/Eventually.h"

namespace NautilusTest {
namespace {

using NautilusExt::AnswerWorker;

class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard lock(m_lock);
    m_entries.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(m_lock);
    return m_entries;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_entries;
};

class Gate {
 public:
  void Wait() {
    std::unique_lock lock(m_lock);
    m_opened.wait(lock, [this] { return m_open; });
  }
  void Open() {
    {
      std::lock_guard lock(m_lock);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_open = false;
};

TEST(AnswerWorkerTest, AwaitedJobsGoFirstAndAWaitingKeyIsNotQueuedTwice) {
  Journal journal;
  Gate gate;
  AnswerWorker worker;
  ASSERT_TRUE(worker.Post("busy", [&] {
    journal.Add("busy");
    gate.Wait();
  }));
  ASSERT_TRUE(TestSupport::Eventually([&] { return journal.Entries().size() == 1; }));

  const auto add = [&](const std::string& entry) { return [&journal, entry] { journal.Add(entry); }; };
  EXPECT_TRUE(worker.Post("menu /a", add("menu /a"), AnswerWorker::Priority::kAhead));
  EXPECT_TRUE(worker.Post("emblem /a", add("emblem /a")));
  EXPECT_FALSE(worker.Post("emblem /a", add("emblem /a again"))) << "the same question is waiting";
  EXPECT_TRUE(worker.Post({}, add("command")));
  EXPECT_TRUE(worker.Post({}, add("command again"))) << "jobs without a key are never merged";
  EXPECT_TRUE(worker.Post("menu /b", add("menu /b"), AnswerWorker::Priority::kAhead));
  // The running job's key is free again: a question after it started is asked once more.
  EXPECT_TRUE(worker.Post("busy", add("busy again")));
  gate.Open();

  const std::vector<std::string> expected = {"busy",       "emblem /a", "command", "command again",
                                             "busy again", "menu /a",   "menu /b"};
  ASSERT_TRUE(TestSupport::Eventually([&] { return journal.Entries().size() == expected.size(); }));
  EXPECT_EQ(journal.Entries(), expected);
}

TEST(AnswerWorkerTest, StoppingLetsTheRunningJobEndAndDropsTheWaitingOnes) {
  Journal journal;
  Gate gate;
  AnswerWorker worker;
  worker.Post("busy", [&] {
    journal.Add("busy");
    gate.Wait();
    journal.Add("busy ended");
  });
  ASSERT_TRUE(TestSupport::Eventually([&] { return journal.Entries().size() == 1; }));
  worker.Post("later", [&] { journal.Add("later"); });
  std::thread stopper([&] { worker.Stop(); });
  // Stop has begun once the worker refuses new jobs; whatever waited is dropped by then.
  EXPECT_TRUE(TestSupport::Eventually([&] { return !worker.Post({}, [&] { journal.Add("probe"); }); }));
  gate.Open();
  stopper.join();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"busy", "busy ended"}));
  worker.Stop();  // again: nothing to do
}

}  // namespace
}  // namespace NautilusTest
