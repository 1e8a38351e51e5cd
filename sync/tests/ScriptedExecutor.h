#pragma once
// A change executor for tests of the sync lists: it keeps every change it is given, with a clone as the real
// executor keeps one, and lets the test carry the changes out one by one.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "sync/ChangeInterfaces.h"

namespace HVXSync::Testing {

class ScriptedExecutor final : public IChangeExecutor {
 public:
  using Change = IChangeExecutor::IChange;

  struct Queued {
    int flags = 0;
    int kind = 0;
    Change* original = nullptr;  // the list's entry
    std::unique_ptr<Change> clone;
  };

  ScriptedExecutor() : IChangeExecutor(nullptr) {}

  void LockQueue() override { ++depth; }
  bool Work(int flags, Change* change) override {
    EXPECT_GT(depth, 0) << "changes are queued under the queue lock";
    queued.push_back({flags, change->GetKind(flags), change, std::unique_ptr<Change>(change->Clone())});
    change->SetQueued(true);
    return true;
  }
  void UnlockQueue() override { --depth; }
  int GetTransfers(std::vector<Common::Observer::Stat>& out) override { return static_cast<int>(out.size()); }
  bool CanAccept(int kind) override {
    const auto limit = room.find(kind);
    if (limit == room.end()) return true;
    return std::count_if(queued.begin(), queued.end(), [&](const Queued& q) { return q.kind == kind; }) < limit->second;
  }

  std::vector<Queued> Take() { return std::exchange(queued, {}); }

  int depth = 0;
  std::map<int, int> room;  // kind -> how many of it may be queued; no entry: any number
  std::vector<Queued> queued;
};

}  // namespace HVXSync::Testing
