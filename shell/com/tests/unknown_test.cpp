/*
 * Checks the common base of the COM objects: interface lookup, reference counting, class factories
 * and the lock count that decides whether the library may unload. Small test classes are made
 * through ClassFactory, which hands back one reference that the test must release. Live objects,
 * held factories and server locks all keep the module, so a leak shows as a lock count that does
 * not return to its starting value.
 */
#include "shell/com/Unknown.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/com/Module.h"

namespace Com {
namespace {

// The Base alias names the next interface up the chain, which lets a query for IDispatch be
// answered through IFirst.
struct IFirst : IDispatch {
  static constexpr IID kIid = GuidLiteral("{F4C6060E-3209-4B8A-991D-0103500D8BFE}");
  using Base = IDispatch;
  virtual int First() = 0;
};

struct ISecond : IUnknown {
  static constexpr IID kIid = GuidLiteral("{1EC2D611-4F4E-4FAB-B911-896E73CA8F68}");
  using Base = IUnknown;
  virtual int Second() = 0;
};

constexpr IID kUnknownIid = GuidLiteral("{34834E54-DCEA-4F7D-9889-404766535479}");

// DispatchStub supplies the IDispatch methods, so only First and Second are left to define.
class Object final : public ComClass<Object, DispatchStub<IFirst>, ISecond> {
 public:
  int First() override { return 1; }
  int Second() override { return 2; }
};

class Throwing final : public ComClass<Throwing, ISecond> {
 public:
  Throwing() { throw std::runtime_error("construction fails"); }
  int Second() override { return 0; }
};

TEST(ComObjects, AnswerEveryInterfaceOfTheirChainsAndNoOther) {
  const long before = ModuleLockCount();
  void* raw = nullptr;
  ASSERT_EQ(ClassFactory<Object>::Instance().CreateInstance(nullptr, IFirst::kIid, &raw), S_OK);
  auto* first = static_cast<IFirst*>(raw);
  EXPECT_EQ(first->First(), 1);
  EXPECT_EQ(ModuleLockCount(), before + 1) << "a live object holds the module";

  void* second = nullptr;
  ASSERT_EQ(first->QueryInterface(ISecond::kIid, &second), S_OK);
  EXPECT_EQ(static_cast<ISecond*>(second)->Second(), 2);
  void* dispatch = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  EXPECT_EQ(dispatch, static_cast<IDispatch*>(first));
  void* unknown = nullptr;
  ASSERT_EQ(static_cast<ISecond*>(second)->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(first)) << "IUnknown is the same pointer whoever is asked";
  // Starts non-null so that the check below proves the failed query clears it.
  void* none = &raw;
  EXPECT_EQ(first->QueryInterface(kUnknownIid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(first->QueryInterface(IFirst::kIid, nullptr), E_POINTER);

  UINT count = 7;
  EXPECT_EQ(first->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(first->Invoke(1, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);

  // Creation and three successful queries gave four references, all on one shared count, so the
  // releases through different interfaces return 3, 2, 1 and 0. The failed queries took none.
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 3u);
  EXPECT_EQ(static_cast<IUnknown*>(dispatch)->Release(), 2u);
  EXPECT_EQ(static_cast<ISecond*>(second)->Release(), 1u);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ComObjects, ReferenceCountsHoldUnderManyThreads) {
  const long before = ModuleLockCount();
  void* raw = nullptr;
  ASSERT_EQ(ClassFactory<Object>::Instance().CreateInstance(nullptr, ISecond::kIid, &raw), S_OK);
  auto* object = static_cast<ISecond*>(raw);
  std::vector<std::thread> threads;
  // The creation reference stays held during the loops, so the count moves between 1 and 5 and
  // cannot reach zero early. A lost update would make the last Release return something other than
  // 0.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 10000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ClassFactories, RefuseAggregationAndReportFailedConstruction) {
  const long before = ModuleLockCount();
  Object outer;
  void* raw = &outer;
  EXPECT_EQ(ClassFactory<Object>::Instance().CreateInstance(static_cast<ISecond*>(&outer), ISecond::kIid, &raw),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(raw, nullptr);
  // The exception from the constructor ends in the factory and comes back as E_FAIL, since it must
  // not cross a COM call.
  EXPECT_EQ(ClassFactory<Throwing>::Instance().CreateInstance(nullptr, ISecond::kIid, &raw), E_FAIL);
  EXPECT_EQ(ClassFactory<Object>::Instance().CreateInstance(nullptr, kUnknownIid, &raw), E_NOINTERFACE);
  EXPECT_EQ(ModuleLockCount(), before + 1) << "only the object on the stack is alive";
}

TEST(ClassFactories, ReferencesAndServerLocksKeepTheModule) {
  ComModule module(ModuleDefinition{{ClassEntryOf<Object>(IFirst::kIid, 0)}, {}, {}, 0, {}});
  ASSERT_EQ(module.CanUnloadNow(), S_OK);
  void* raw = nullptr;
  ASSERT_EQ(module.GetClassObject(IFirst::kIid, IID_IClassFactory, &raw), S_OK);
  auto* factory = static_cast<IClassFactory*>(raw);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a host holding a factory keeps the library";
  // The server lock is counted apart from the factory's reference, so it holds the module after
  // the Release and until LockServer(0).
  EXPECT_EQ(factory->LockServer(1), S_OK);
  factory->Release();
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a server lock keeps the library";
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  EXPECT_EQ(module.GetClassObject(ISecond::kIid, IID_IClassFactory, &raw), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(raw, nullptr);
  // The refused query must leave no reference behind, or the unload check that follows would
  // answer S_FALSE.
  EXPECT_EQ(module.GetClassObject(IFirst::kIid, kUnknownIid, &raw), E_NOINTERFACE);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace Com
