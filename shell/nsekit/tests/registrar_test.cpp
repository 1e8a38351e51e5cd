// The kit's registrar: where a namespace's entries put it in the registry, and what unregistering takes
// away again.

#include <gtest/gtest.h>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellSite.h"
#include "shell/com/tests/RegistryFixture.h"
#include "shell/nsekit/Registrar.h"
#include "shell/nsekit/tests/TestNamespace.h"

namespace NSEKitTest {
namespace {

using Lines = std::vector<std::wstring>;

// Registers a test root through the kit's registrar in the fixture's registry, then compares the
// keys, values and change notices with the expected ones. The fixture gives m_root two entries and
// installs a sink that records notices; a test may replace the entries before it calls
// RegisterNamespace or UnregisterNamespace and reads m_registry back. Both functions are expected
// to return the number of entries that went through, with one association notice for each of
// those.
constexpr wchar_t kClassKey[] = L"CLSID\\{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}";
constexpr wchar_t kComputerKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\MyComputer\\Namespace\\{6D1F0C2B-3A4E-4B5C-9D8E-"
    L"7F60A1B2C3D4}";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// Gives an entry the values that the expected dumps repeat, such as the attributes, which come
// back as dword:a8000000. The scheme matters to UrlProtocol entries; the other locations here
// leave it empty.
NSEKit::RegistrationEntry Entry(NSEKit::NamespaceLocation location, std::wstring scheme = {}) {
  NSEKit::RegistrationEntry entry;
  entry.attributes = 0xA8000000;
  entry.infoTip = L"Browse the tests";
  entry.name = L"Test Namespace";
  entry.location = location;
  entry.linkScheme = std::move(scheme);
  return entry;
}

class RegistrarTest : public Com::RegistryFixture {
 protected:
  RegistrarTest() {
    Com::Site().Notices().InstallSink(m_notices);
    m_root->registrationEntries = {Entry(NSEKit::NamespaceLocation::UrlProtocol, L"TEST"),
                                   Entry(NSEKit::NamespaceLocation::MyComputer)};
  }
  ~RegistrarTest() override {
    // Waits for notices still on their way before the sink goes, so that none of them can turn up
    // in the sink of a later test.
    Com::Site().Notices().WaitUntilDelivered();
    Com::Site().Notices().InstallSink(nullptr);
  }
  // Gives a running total since the fixture was built, as the sink is not emptied between calls.
  // It waits for delivery first, because a count taken earlier could be too low, and takes only
  // association changes that name no item.
  std::size_t AssociationNotices() {
    Com::Site().Notices().WaitUntilDelivered();
    std::size_t count = 0;
    for (const Com::ChangeNotice& notice : m_notices->Notices()) {
      count += notice.event == Com::SHCNE_ASSOCCHANGED && notice.first.kind == Com::ChangeItem::Kind::None ? 1 : 0;
    }
    return count;
  }

  Com::ComRef<TestRoot> m_root{new TestRoot()};
  std::shared_ptr<Com::RecordingChangeSink> m_notices = std::make_shared<Com::RecordingChangeSink>();
};

// Expected after the first registration and again after a repeated one, so a second run may
// neither add nor change a value.
const Lines kClassAfterRegistration = {
    L"[HKCR\\CLSID\\{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}]",
    L"@=\"Test Namespace\"",
    L"\"InfoTip\"=\"Browse the tests\"",
    L"[HKCR\\CLSID\\{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}\\InProcServer32]",
    L"\"ThreadingModel\"=\"Both\"",
    L"[HKCR\\CLSID\\{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}\\ShellFolder]",
    L"\"Attributes\"=dword:a8000000",
    L"\"QueryForOverlay\"=\"\"",
    L"\"WantsFORPARSING\"=\"\"",
};

TEST_F(RegistrarTest, EachEntryPutsTheNamespaceInItsPlace) {
  EXPECT_EQ(NSEKit::RegisterNamespace(m_registry, *m_root.Get()), 2u);
  EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, kClassKey), kClassAfterRegistration);
  EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, L"TEST"),
            (Lines{L"[HKCR\\TEST]", L"\"ShellFolder\"=\"{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}\"",
                   L"\"URL Protocol\"=\"\"", L"[HKCR\\TEST\\Shell]", L"[HKCR\\TEST\\Shell\\Open]",
                   L"[HKCR\\TEST\\Shell\\Open\\Command]", L"@=\"explorer \\\"%1\\\"\""}));
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, kComputerKey),
            (Lines{std::wstring(L"[HKLM\\") + kComputerKey + L"]", L"@=\"Test Namespace\""}));
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, kApprovedKey),
            (Lines{std::wstring(L"[HKLM\\") + kApprovedKey + L"]",
                   L"\"{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}\"=\"Test Namespace\""}));
  EXPECT_EQ(AssociationNotices(), 2u);

  // Registering again leaves the same keys and values.
  EXPECT_EQ(NSEKit::RegisterNamespace(m_registry, *m_root.Get()), 2u);
  EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, kClassKey), kClassAfterRegistration);
}

// Of the class key's parts in kClassAfterRegistration only the ShellFolder subkey goes; the name,
// the info tip and InProcServer32 stay. The scheme key and the MyComputer key go whole.
TEST_F(RegistrarTest, UnregisteringTakesAwayWhatRegisteringPut) {
  ASSERT_EQ(NSEKit::RegisterNamespace(m_registry, *m_root.Get()), 2u);
  EXPECT_EQ(NSEKit::UnregisterNamespace(m_registry, *m_root.Get()), 2u);
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::ClassesRoot, L"TEST"));
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::LocalMachine, kComputerKey));
  // The Approved key itself stays, now empty: it holds one value for each class id, so only this
  // namespace's value may be taken out.
  EXPECT_EQ(Dump(Com::ShellRoot::LocalMachine, kApprovedKey), (Lines{std::wstring(L"[HKLM\\") + kApprovedKey + L"]"}));
  // The class key itself is the framework's to remove; the info tip is one of its values.
  EXPECT_EQ(Dump(Com::ShellRoot::ClassesRoot, kClassKey),
            (Lines{L"[HKCR\\CLSID\\{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}]", L"@=\"Test Namespace\"",
                   L"\"InfoTip\"=\"Browse the tests\"",
                   L"[HKCR\\CLSID\\{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}\\InProcServer32]",
                   L"\"ThreadingModel\"=\"Both\""}));
  // The total runs on: two notices from registering the two entries and two more from
  // unregistering them.
  EXPECT_EQ(AssociationNotices(), 4u);
  // Again: nothing left to take, and no failure.
  EXPECT_EQ(NSEKit::UnregisterNamespace(m_registry, *m_root.Get()), 2u);
}

// The file system folder entry and the URL protocol entry with an empty scheme both fail, and they
// come before the good one. The count of 1 and the Desktop key therefore show that registering
// goes on past a failure.
TEST_F(RegistrarTest, AFailingEntryLeavesOutOnlyItsOwnRemainingSteps) {
  NSEKit::RegistrationEntry withIcon = Entry(NSEKit::NamespaceLocation::Desktop);
  // Sends the Desktop key to the current user's part of the registry, where the check below looks
  // for it.
  withIcon.perUser = true;
  withIcon.iconFile = L"/usr/share/icons/test.png";
  // File and index end up in one string with a comma between them, "/usr/share/icons/test.png,2".
  withIcon.iconIndex = 2;
  withIcon.infoTip.clear();
  m_root->registrationEntries = {Entry(NSEKit::NamespaceLocation::FileSystemFolder),
                                 Entry(NSEKit::NamespaceLocation::UrlProtocol, L""), withIcon};
  EXPECT_EQ(NSEKit::RegisterNamespace(m_registry, *m_root.Get()), 1u);
  EXPECT_EQ(AssociationNotices(), 1u);
  EXPECT_TRUE(m_registry.KeyExists(Com::ShellRoot::CurrentUser,
                                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi\\Desktop\\Namespace\\{"
                                   L"6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}"));
  std::wstring icon;
  EXPECT_EQ(m_registry.ReadString(Com::ShellRoot::ClassesRoot, std::wstring(kClassKey) + L"\\DefaultIcon", L"", &icon),
            0u);
  EXPECT_EQ(icon, L"/usr/share/icons/test.png,2");
  std::wstring approved;
  EXPECT_EQ(m_registry.ReadString(Com::ShellRoot::LocalMachine, kApprovedKey, L"{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}",
                                  &approved),
            0u);

  // The same two entries are not counted here either; the one that went through takes its
  // DefaultIcon subkey with it.
  EXPECT_EQ(NSEKit::UnregisterNamespace(m_registry, *m_root.Get()), 1u);
  EXPECT_FALSE(m_registry.KeyExists(Com::ShellRoot::ClassesRoot, std::wstring(kClassKey) + L"\\DefaultIcon"));
}

TEST_F(RegistrarTest, ARootWithoutANamespaceClassRegistersNothing) {
  // Derives from TestFolderBase, not from TestRoot, and offers an entry that is good in itself, so
  // what stops the registration is the lack of a namespace class. The key checked below is an
  // ancestor of kComputerKey, which shows that not even the upper part of the path was created.
  class Nameless final : public TestFolderBase {
   public:
    Nameless() : TestFolderBase(L"") {}
    void GetRegistrationEntries(std::vector<NSEKit::RegistrationEntry>& entries) override {
      entries.push_back(Entry(NSEKit::NamespaceLocation::MyComputer));
    }
  };
  Com::ComRef<Nameless> root(new Nameless());
  EXPECT_EQ(NSEKit::RegisterNamespace(m_registry, *root.Get()), 0u);
  EXPECT_FALSE(
      m_registry.KeyExists(Com::ShellRoot::LocalMachine, L"Software\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi"));
}

}  // namespace
}  // namespace NSEKitTest
