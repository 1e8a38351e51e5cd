#pragma once
// A test namespace filled with a few folders and files, its root placed as a shell places it, and a sink
// that records the change notices raised meanwhile.

#include <gtest/gtest.h>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellSite.h"
#include "shell/nsekit/tests/TestNamespace.h"

namespace NSEKitTest {

// The root's place: an item of the host's own in front of the namespace's ids.
inline const Com::ItemIdList kPlace = Com::ItemIdList::FromItemData(std::vector<std::uint8_t>{0x1F, 0x50, 0x01});

class KitFixture : public ::testing::Test {
 protected:
  KitFixture() {
    Store::Current() = &m_store;
    m_store.Add(L"", L"docs", true);
    m_store.Add(L"", L"a.txt", false, 5, {L"red"});
    m_store.Add(L"", L"B.txt", false, 3);
    m_store.Add(L"docs", L"deep", true);
    m_store.Add(L"docs", L"c.md", false, 7);
    m_store.Add(L"docs", L"throwing", true);
    m_store.Add(L"docs/deep", L"z.bin", false, 1);
    m_store.Add(L"docs/deep", L"throwing tip", false, 2);
    m_store.Add(L"docs/deep", L"noextension", false, 0);
    m_root.Get()->Initialize(kPlace);
    Com::Site().Notices().InstallSink(m_notices);
  }
  ~KitFixture() override {
    Com::Site().Notices().WaitUntilDelivered();
    Com::Site().Notices().InstallSink(nullptr);
    m_root.Reset();
    Store::Current() = nullptr;
  }

  // The ids that `folder` lists for `flags`.
  static std::vector<Com::ItemIdList> Ids(Com::IShellFolder& folder,
                                          Com::DWORD flags = Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS) {
    Com::ComRef<Com::IEnumIDList> enumerator;
    EXPECT_EQ(folder.EnumObjects(nullptr, flags, enumerator.Put()), Com::S_OK);
    std::vector<Com::ItemIdList> ids;
    if (enumerator) {
      EXPECT_EQ(enumerator->Next(100, &ids), Com::S_FALSE);
    }
    return ids;
  }
  // The id of the child `name` of `folder`.
  static Com::ItemIdList Id(Com::IShellFolder& folder, const std::wstring& name) {
    for (const Com::ItemIdList& id : Ids(folder, Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS)) {
      if (Name(folder, id) == name) {
        return id;
      }
    }
    ADD_FAILURE() << "no child of that name";
    return {};
  }
  static std::wstring Name(Com::IShellFolder& folder, const Com::ItemIdList& id,
                           Com::DWORD flags = Com::SHGDN_INFOLDER) {
    std::wstring name;
    EXPECT_EQ(folder.GetDisplayNameOf(id, flags, &name), Com::S_OK);
    return name;
  }
  // The folder `relative` names below the root.
  Com::ComRef<Com::IShellFolder> Bind(const Com::ItemIdList& relative) {
    Com::ComRef<Com::IShellFolder> folder;
    EXPECT_EQ(Root().BindToObject(relative, Com::IID_IShellFolder, reinterpret_cast<void**>(folder.Put())), Com::S_OK);
    return folder;
  }
  // The kit's folder behind a shell-folder interface.
  static NSEKit::CNSEFolder& Kit(Com::IShellFolder& folder) {
    return static_cast<NSEKit::CNSEFolder&>(static_cast<Com::IShellFolder2&>(folder));
  }
  Com::IShellFolder2& Root() { return *m_root.Get(); }

  Store m_store;
  Com::ComRef<TestRoot> m_root{new TestRoot()};
  std::shared_ptr<Com::RecordingChangeSink> m_notices = std::make_shared<Com::RecordingChangeSink>();
};

}  // namespace NSEKitTest
