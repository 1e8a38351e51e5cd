// The settings sheet over a real settings store: what each page shows of the stored settings, what OK
// writes (only the opened pages, on top of what the store holds then), the defaults that delete their
// values, the interval's three choices, refused values and store failures that keep the sheet open, the
// logs' choosers, the proxy with its remembered password and the system proxy of "Reset to defaults", and
// the server edition's differences.

#include "manager/ui/SettingsSheet.h"

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/EditionRegistryAccessors.h"
#include "ipc/tests/registry_test_support.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/Settings.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "platform/TextCodec.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "ui/kit/UserAgent.h"
#include "ui/testing/MemorySecretStore.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace HVXUiTests {
namespace {

using namespace std::chrono_literals;
using HVXUi::CDlgSettings;
using HVXUi::CPropPageGeneral;
using HVXUi::CPropPageNetwork;
using HVXUi::CPropPageProxy;
// An upper bound for the fixture's waits. Each wait returns as soon as its condition holds, so a
// long bound costs time only when a test fails.
constexpr std::chrono::milliseconds kPatience = 20s;
// The page numbers follow the order of the tabs, General, Network, Proxy, and serve both to click
// a tab and to fetch the page from the sheet, so a page put in between shifts them.
constexpr int kGeneral = 0;
constexpr int kNetwork = 1;
constexpr int kProxy = 2;

// The settings store of one edition, whose write of one value fails, as a store on a full or broken disk
// would: `failing` names it as "name=value" (a number in decimal).
class BreakableRegistry final : public IRegistryAccessor {
 public:
  // Shares the wrapped accessor with its creator. The fixture keeps its own pointer to it, so it
  // can prepare and read the same values without passing through the failure check.
  explicit BreakableRegistry(std::shared_ptr<IRegistryAccessor> inner) : m_inner(std::move(inner)) {}

  // Set by the test while no sheet saves.
  std::wstring failing;

  using IRegistryAccessor::ReadUserDword;
  using IRegistryAccessor::ReadUserString;

  std::wstring ReadMachineString(const std::wstring& name) override { return m_inner->ReadMachineString(name); }
  DWORD ReadMachineDword(const std::wstring& name) override { return m_inner->ReadMachineDword(name); }
  // The check comes before the forwarded write, here and in the other three plain writes, so a
  // refused value leaves the inner store as it was.
  void WriteMachineString(const std::wstring& name, const std::wstring& text) override {
    Check(name, text);
    m_inner->WriteMachineString(name, text);
  }
  void WriteMachineDword(const std::wstring& name, DWORD value) override {
    Check(name, std::to_wstring(value));
    m_inner->WriteMachineDword(name, value);
  }
  // Deletions are forwarded unchecked, for the machine and for the user: only writing a value can
  // be made to fail.
  void DeleteMachineValue(const std::wstring& name) override { m_inner->DeleteMachineValue(name); }
  std::wstring ReadUserString(const std::wstring& name) override { return m_inner->ReadUserString(name); }
  DWORD ReadUserDword(const std::wstring& name) override { return m_inner->ReadUserDword(name); }
  void WriteUserString(const std::wstring& name, const std::wstring& text) override {
    Check(name, text);
    m_inner->WriteUserString(name, text);
  }
  void WriteUserDword(const std::wstring& name, DWORD value) override {
    Check(name, std::to_wstring(value));
    m_inner->WriteUserDword(name, value);
  }
  void DeleteUserValue(const std::wstring& name) override { m_inner->DeleteUserValue(name); }
  // An update is handed on whole. Its new text is computed inside the inner accessor, so it is not
  // compared with `failing`.
  void UpdateUserString(const std::wstring& name,
                        const std::function<std::wstring(const std::wstring&)>& update) override {
    m_inner->UpdateUserString(name, update);
  }

 private:
  // Numbers arrive here as decimal text, so writing 4242 to ApiTimeout is compared as
  // "ApiTimeout=4242". The compared text always contains "=", so an empty `failing` matches
  // nothing and every write goes through. The match is on name and value together, so another
  // value of the same name is still written.
  void Check(const std::wstring& name, const std::wstring& value) const {
    if (failing == name + L"=" + value) throw ExRegistryError(1, 5, name);
  }
  const std::shared_ptr<IRegistryAccessor> m_inner;
};

// Runs the sheet modal on the `ui` thread while the test drives it from its own thread, through
// `user` for input and snapshots for output. Two accessors lead to one store: the sheet writes
// through `m_registry`, which can be told to fail, and the test uses `m_plain` directly. A test
// prepares the store, calls Open, acts, presses OK or Cancel, and calls Close before it opens the
// sheet again.
class SettingsSheetTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // Points the configuration folder into the temporary one, so the start-up entry the General page
  // makes lands there and not in the real account. `m_hives` is declared before `m_config`, so its
  // folder is known here.
  SettingsSheetTest() : m_config("XDG_CONFIG_HOME", (m_hives.Folder() / "config").string()) {}

  // A test that ends without Close, or whose assertion stopped it halfway, leaves a sheet here,
  // and it is destroyed on its own thread. The empty call then has the thread run one more task
  // while the members that the sheet's services refer to still exist.
  ~SettingsSheetTest() override {
    if (sheet) {
      ui.Call([&] { sheet->Destroy(); });
    }
    ui.Call([] {});
  }

  // The store the sheet writes, as the tests read and prepare it.
  IRegistryAccessor& Store() { return *m_plain; }
  // Tells a missing value from a stored zero. Many tests rest on this: a default is recorded by
  // the value being absent (nullopt), while 0 is a number someone chose.
  std::optional<DWORD> StoredNumber(const std::wstring& name) {
    DWORD value = 0;
    return m_plain->TryReadUserDword(name, value) ? std::optional<DWORD>(value) : std::nullopt;
  }
  std::optional<std::wstring> StoredText(const std::wstring& name) {
    std::wstring text;
    return m_plain->TryReadUserString(name, text) ? std::optional<std::wstring>(text) : std::nullopt;
  }

  // The server edition's store and record in place of the desktop's.
  void UseServerEdition() {
    // Call this before Store() and before Open. It replaces the accessors, so values written
    // earlier stay in the desktop's store, and Open reads `m_registry` and `m_server` only when it
    // builds the services. The edition override lasts until the fixture is gone.
    m_edition.emplace(true);
    m_plain = std::make_shared<CQuillonRegistryAccessor>(m_hives.ServerRegistry());
    m_registry = std::make_shared<BreakableRegistry>(m_plain);
    m_server = true;
  }

  // Opens the sheet modal on its thread at `page`, the other pages not made yet.
  void Open(int page = kGeneral) {
    auto services = std::make_shared<HVXUi::SettingsSheetServices>();
    services->settings =
        std::make_shared<Settings>(m_registry, m_server ? Settings::Edition::Server : Settings::Edition::Desktop);
    services->secrets = secrets;
    // Looks at `systemProxies` when it is called, not when the sheet opens, so a test may change
    // the answer while the sheet is shown. Three outcomes are possible: no value throws, an empty
    // list is returned as it is, and a filled list gives the proxies.
    services->systemProxies = [this](const std::string& url) {
      askedUrl = url;
      if (!systemProxies) throw std::runtime_error("no proxy configuration");
      return *systemProxies;
    };
    services->serviceUrl = [] { return std::wstring(L"https://hvx.example/"); };
    sheet = ui.Call([&] { return desktop.Create<CDlgSettings>(nullptr, 0, services); });
    // The promise is shared with the task because DoModal returns long after this method has. The
    // task also holds its own pointer to the dialog, which keeps it alive until the modal loop is
    // over.
    auto result = std::make_shared<std::promise<int>>();
    m_ended = result->get_future().share();
    // Run, not Call: the task lasts as long as the sheet is open, and waiting for it here would
    // never let the test get to its clicks.
    ui.Run([dialog = sheet, result] { result->set_value(dialog->DoModal()); });
    // Clicks sent before the sheet is visible would have nothing to hit. A failed ASSERT in this
    // or another helper leaves only the helper; the test itself goes on with the failure recorded.
    ASSERT_TRUE(TestSupport::Eventually([&] { return sheet->ReadSnapshot()->visible; }, kPatience));
    // General is the page the sheet starts with, so it is made by every Open. Clicking a tab is
    // what makes another page, and only that one.
    if (page != kGeneral) {
      ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), page));
      Idle();
    }
  }
  // Ends the sheet as the close box does and lets it go.
  void Close() {
    // After OK or Cancel the sheet has already ended and there is no close box to press. Otherwise
    // the result is awaited, so that DoModal has returned before the sheet is destroyed.
    if (!Ended()) {
      ASSERT_TRUE(user.Close(desktop, sheet->GetId()));
      ASSERT_EQ(m_ended.wait_for(kPatience), std::future_status::ready);
    }
    // Destroyed on the thread that runs it, then dropped, so the fixture's destructor finds no
    // sheet and does not destroy it a second time.
    ui.Call([&] { sheet->Destroy(); });
    sheet.reset();
  }

  // Waits until the interface has dealt with what the last input caused, so a snapshot read next
  // shows the final state and not one in between.
  void Idle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kPatience)); }
  UiKit::WindowId PageId(int index) {
    // Pages are looked up on the sheet's own thread. A page not there yet gives kNoWindowId, which
    // is the answer IsMade tests for.
    return ui.Call([&] {
      const auto page = sheet->GetPage(index);
      return page ? page->GetId() : UiKit::kNoWindowId;
    });
  }
  bool IsMade(int index) { return PageId(index) != UiKit::kNoWindowId; }
  std::shared_ptr<const UiKit::WindowSnapshot> Control(int page, int id) {
    // Gives the control as it was at the moment of reading. The snapshot does not follow later
    // changes, so the tests read again after each click.
    return user.ReadControl(desktop, PageId(page), id);
  }
  void Click(int page, int id) {
    ASSERT_TRUE(user.Click(desktop, PageId(page), id)) << id;
    Idle();
  }
  void Type(int page, int id, const std::wstring& text) {
    ASSERT_TRUE(user.Type(desktop, PageId(page), id, text)) << id;
    Idle();
  }
  void Pick(int page, int id, const std::wstring& item) {
    ASSERT_TRUE(user.Pick(desktop, PageId(page), id, item)) << id;
    Idle();
  }
  // OK: true when the sheet ended with it.
  bool PressOk() {
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. The result is false both for a sheet still open and for one that ended another way; a
    // test that must tell them apart asks Ended().
    EXPECT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kResultOk));
    EXPECT_TRUE(user.WaitUntilIdle(desktop, kPatience));
    return Ended() == UiKit::kResultOk;
  }
  std::optional<int> Ended() {
    // Asks without waiting. The future is not valid before the first Open, and nullopt stands for
    // that as well as for a sheet still running.
    if (!m_ended.valid() || m_ended.wait_for(0ms) != std::future_status::ready) return std::nullopt;
    return m_ended.get();
  }
  // The text of the last message box, or "" when none was shown since `before` boxes.
  std::wstring BoxSince(std::size_t before) {
    // The list of boxes grows through the whole test, so tests that loop over cases take its size
    // first. Without that count, a box from an earlier round would pass for a new one.
    const auto boxes = user.Boxes();
    return boxes.size() > before ? boxes.back()->GetText() : L"";
  }

  // Declared first because the members below take their folder and registries from it while they
  // are built. Being first, it is also the last member destroyed.
  RegistryTestSupport::TempHives m_hives;
  TestSupport::ScopedEnv m_config;
  std::optional<ScopedQuillonEditionForTest> m_edition;
  std::shared_ptr<IRegistryAccessor> m_plain = std::make_shared<CHVXERegistryAccessor>(m_hives.DesktopRegistry());
  // Wraps the `m_plain` above it, so the order of these two declarations matters.
  std::shared_ptr<BreakableRegistry> m_registry = std::make_shared<BreakableRegistry>(m_plain);
  bool m_server = false;

  std::shared_ptr<UiKitTesting::MemorySecretStore> secrets = std::make_shared<UiKitTesting::MemorySecretStore>();
  std::optional<std::vector<std::string>> systemProxies;  // none: the lookup fails
  std::string askedUrl;

  // Declared after the store, the secrets and the proxy answers, so it is destroyed before them,
  // and tasks on it do not outlive what they use.
  UiKitTesting::TaskThread ui;
  std::shared_ptr<CDlgSettings> sheet;

 private:
  // Shared, so that its result can be read again and again: a plain future would no longer be
  // valid after the first get, and Ended() is asked several times for one sheet.
  std::shared_future<int> m_ended;
};

// ---------------------------------------------------------------------------------------------------
// The sheet

TEST_F(SettingsSheetTest, TheSheetShowsItsThreePagesWithOkAndCancelOnly) {
  Open();
  const auto shown = sheet->ReadSnapshot();
  EXPECT_EQ(shown->text, L"HVX Dazozuvi");
  EXPECT_EQ(shown->items, (std::vector<std::wstring>{L"General", L"Network", L"Proxy"}));
  EXPECT_EQ(shown->selection, 0);
  EXPECT_NE(user.ReadControl(desktop, sheet->GetId(), UiKit::kResultOk), nullptr);
  EXPECT_NE(user.ReadControl(desktop, sheet->GetId(), UiKit::kResultCancel), nullptr);
  // A control the window does not have reads as null, which is how the missing Apply button is
  // recognized.
  EXPECT_EQ(user.ReadControl(desktop, sheet->GetId(), UiKit::kApplyNowId), nullptr);
  EXPECT_TRUE(IsMade(kGeneral));
  // Network and Proxy do not exist until their tabs are clicked. The rule that OK writes only the
  // opened pages depends on this.
  EXPECT_FALSE(IsMade(kNetwork));
  EXPECT_FALSE(IsMade(kProxy));
}

TEST_F(SettingsSheetTest, OkWritesOnlyTheOpenedPagesOnTopOfWhatTheStoreHoldsThen) {
  // These values belong to pages this test never opens, so OK has to leave each of them alone.
  Store().WriteUserDword(L"ApiTimeout", 77);
  Store().WriteUserDword(L"ProxySystem", 0);
  Store().WriteUserString(L"ProxyHost", L"proxy.example");
  Store().WriteUserDword(L"ProxyPort", 8080);
  Open();
  Click(kGeneral, CPropPageGeneral::kShowHidden);
  // Another writer changes a value of another page while the sheet is open.
  Store().WriteUserDword(L"MaxSendSpeed", 12);
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"showhidden"), L"yes");
  EXPECT_EQ(StoredNumber(L"ApiTimeout"), 77u);
  // MaxSendSpeed was absent when the sheet opened and became 12 meanwhile. Saving a copy of all
  // settings taken at opening would lose the 12.
  EXPECT_EQ(StoredNumber(L"MaxSendSpeed"), 12u);
  EXPECT_EQ(StoredNumber(L"ProxySystem"), 0u);
  EXPECT_EQ(StoredText(L"ProxyHost"), L"proxy.example");
  EXPECT_EQ(StoredNumber(L"ProxyPort"), 8080u);
  EXPECT_FALSE(IsMade(kNetwork));
}

TEST_F(SettingsSheetTest, CancelWritesNothing) {
  Open(kNetwork);
  // Nothing is stored, so each number starts with its default box checked and its field disabled.
  // The click unchecks the box, and only then can 123 be typed.
  Click(kNetwork, 1099);
  Type(kNetwork, 1036, L"123");
  Click(kNetwork, 1102);
  ASSERT_TRUE(user.Click(desktop, sheet->GetId(), UiKit::kResultCancel));
  Idle();
  EXPECT_EQ(Ended(), UiKit::kResultCancel);
  EXPECT_EQ(StoredNumber(L"ApiTimeout"), std::nullopt);
  EXPECT_EQ(StoredNumber(L"ProxySystem"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// Network

TEST_F(SettingsSheetTest, TheIntervalShowsOneOfThreeChoicesAndSavesWhatItShows) {
  // Each case gives the stored minutes, the position shown in the list, whether the default box is
  // checked, and what an untouched OK leaves in the store. Minutes that are not on the list fall
  // to position 1: a stored 15 shows "5 minutes" and is saved as 5, and so is 0. With nothing
  // stored the same choice is shown, but disabled, and nothing is written.
  const struct {
    std::optional<DWORD> stored;
    int shown;
    bool byDefault;
    std::optional<DWORD> saved;
  } cases[] = {
      {std::nullopt, 1, true, std::nullopt},
      {1, 0, false, 1},
      {5, 1, false, 5},
      {10, 2, false, 10},
      {15, 1, false, 5},
      {0, 1, false, 5},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.stored ? std::to_string(*item.stored) : "none");
    if (item.stored) {
      Store().WriteUserDword(L"SyncInternal", *item.stored);
    } else {
      Store().TryDeleteUserValue(L"SyncInternal");
    }
    Open(kNetwork);
    EXPECT_EQ(Control(kNetwork, CPropPageNetwork::kInterval)->selection, item.shown);
    EXPECT_EQ(Control(kNetwork, CPropPageNetwork::kInterval)->items,
              (std::vector<std::wstring>{L"1 minute", L"5 minutes", L"10 minutes"}));
    EXPECT_EQ(Control(kNetwork, CPropPageNetwork::kIntervalDefault)->check, item.byDefault ? 1 : 0);
    EXPECT_EQ(Control(kNetwork, CPropPageNetwork::kInterval)->enabled, !item.byDefault);
    // Pressed without any change. The page counts as saved because it was opened, so an odd stored
    // value is replaced even though nobody touched the list.
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(StoredNumber(L"SyncInternal"), item.saved);
    Close();
  }
  // A choice the person picks is stored as the minutes it says.
  Open(kNetwork);
  // The last case left 5 in the store, so the default box is unchecked and the list can be used at
  // once.
  Pick(kNetwork, CPropPageNetwork::kInterval, L"10 minutes");
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredNumber(L"SyncInternal"), 10u);
}

TEST_F(SettingsSheetTest, UseDefaultShowsTheDefaultDisablesTheRowAndDeletesTheStoredValue) {
  // Each row names the number field, its default box, the stored value, the default as shown, and
  // the other controls that are disabled together with the field.
  const struct {
    int edit;
    int useDefault;
    const wchar_t* name;
    const wchar_t* defaultText;
    std::vector<int> group;
  } rows[] = {
      {1036, 1099, L"ApiTimeout", L"28800", {1037, 1038}},
      {1039, 1100, L"ApiLongTimeout", L"28800", {1040, 1041}},
      {1023, 1102, L"MaxSendSpeed", L"0", {1031, 1033, 1029}},
      {1024, 1103, L"MaxReceiveSpeed", L"0", {1032, 1034, 1030}},
      {1021, 1104, L"TimeoutTime", L"600", {1025, 1027}},
      {1022, 1105, L"TimeoutSpeed", L"1", {1026, 1028}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Common::ToUtf8(row.name));
    // 4321 is none of the defaults, so the text read next can only have come from the store. A
    // stored value also leaves the box unchecked, so the click below checks it.
    Store().WriteUserDword(row.name, 4321);
    Open(kNetwork);
    EXPECT_EQ(Control(kNetwork, row.edit)->text, L"4321");
    EXPECT_EQ(Control(kNetwork, row.useDefault)->check, 0);
    Click(kNetwork, row.useDefault);
    EXPECT_EQ(Control(kNetwork, row.edit)->text, row.defaultText);
    EXPECT_FALSE(Control(kNetwork, row.edit)->enabled);
    for (const int id : row.group) EXPECT_FALSE(Control(kNetwork, id)->enabled) << id;
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(StoredNumber(row.name), std::nullopt);
    Close();

    // Unchecked again, the value typed is stored even when it equals the default.
    Open(kNetwork);
    // The previous OK deleted the value, so the box starts checked and this click unchecks it.
    Click(kNetwork, row.useDefault);
    EXPECT_TRUE(Control(kNetwork, row.edit)->enabled);
    ASSERT_TRUE(PressOk());
    // A stored value equal to the default is not the same as no value. For ApiTimeout the store
    // now holds 28800, where the OK before left nothing.
    EXPECT_EQ(StoredNumber(row.name), static_cast<DWORD>(std::stoul(row.defaultText)));
    Close();
  }
  // The interval's box the same way.
  Store().WriteUserDword(L"SyncInternal", 10);
  Open(kNetwork);
  Click(kNetwork, CPropPageNetwork::kIntervalDefault);
  // The list moves from "10 minutes" at position 2 to the default, "5 minutes" at position 1.
  EXPECT_EQ(Control(kNetwork, CPropPageNetwork::kInterval)->selection, 1);
  EXPECT_FALSE(Control(kNetwork, CPropPageNetwork::kInterval)->enabled);
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredNumber(L"SyncInternal"), std::nullopt);
}

TEST_F(SettingsSheetTest, ResetToDefaultsChecksEveryUseDefaultAndDeletesEveryValue) {
  // Every value is stored, so each default box starts unchecked and the reset has something to
  // change. For TimeoutSpeed the stored 1 equals the default text, so there only the box, the
  // disabled field and the deletion show that the reset worked.
  for (const wchar_t* name : {L"ApiTimeout", L"ApiLongTimeout", L"SyncInternal", L"MaxSendSpeed", L"MaxReceiveSpeed",
                              L"TimeoutTime", L"TimeoutSpeed"}) {
    Store().WriteUserDword(name, 1);
  }
  Open(kNetwork);
  Click(kNetwork, CPropPageNetwork::kResetToDefaults);
  for (const int box : {1099, 1100, 1101, 1102, 1103, 1104, 1105}) {
    EXPECT_EQ(Control(kNetwork, box)->check, 1) << box;
  }
  const std::map<int, std::wstring> shown{{1036, L"28800"}, {1039, L"28800"}, {1023, L"0"},
                                          {1024, L"0"},     {1021, L"600"},   {1022, L"1"}};
  for (const auto& [edit, text] : shown) {
    EXPECT_EQ(Control(kNetwork, edit)->text, text) << edit;
    EXPECT_FALSE(Control(kNetwork, edit)->enabled) << edit;
  }
  EXPECT_EQ(Control(kNetwork, CPropPageNetwork::kInterval)->selection, 1);
  ASSERT_TRUE(PressOk());
  for (const wchar_t* name : {L"ApiTimeout", L"ApiLongTimeout", L"SyncInternal", L"MaxSendSpeed", L"MaxReceiveSpeed",
                              L"TimeoutTime", L"TimeoutSpeed"}) {
    EXPECT_EQ(StoredNumber(name), std::nullopt) << Common::ToUtf8(name);
  }
}

TEST_F(SettingsSheetTest, AValueTheSheetCannotTakeIsShownAndKeepsTheSheetOpen) {
  // The first case has eight digits and is refused for its size, while 9999999, typed later, is
  // accepted, so the limit lies between them. An empty field is refused with a message of its own.
  const struct {
    const wchar_t* typed;
    const wchar_t* text;
  } cases[] = {
      {L"10000000", L"Invalid value at the field"},
      {L"", L"Enter an integer."},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(Common::ToUtf8(item.typed));
    Open(kNetwork);
    Click(kNetwork, 1102);  // the default is shown until unchecked
    Type(kNetwork, 1023, item.typed);
    const std::size_t before = user.Boxes().size();
    // Queued before OK is pressed, because the box opens during that press and PressOk waits for
    // the interface to come to rest.
    user.QueueAnswer(UiKit::kResultOk);
    EXPECT_FALSE(PressOk());
    EXPECT_EQ(BoxSince(before), item.text);
    // The box belongs to the page that refused the value and not to the sheet.
    EXPECT_EQ(user.Boxes().back()->GetOwner(), PageId(kNetwork));
    EXPECT_EQ(Control(kNetwork, 1023)->text, item.typed);  // the page keeps what was typed
    EXPECT_EQ(StoredNumber(L"MaxSendSpeed"), std::nullopt);
    // Put right, the same OK saves it.
    Type(kNetwork, 1023, L"9999999");
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(StoredNumber(L"MaxSendSpeed"), 9999999u);
    Close();
    // The next round counts on an empty store: its first click must uncheck the default box, and
    // its refused OK must find no value.
    Store().DeleteUserValue(L"MaxSendSpeed");
  }
}

// Every page shows a store that cannot be written and stays open, so nothing the person chose is lost
// without a word.
TEST_F(SettingsSheetTest, AStoreThatCannotBeWrittenIsShownAndKeepsTheSheetOpen) {
  // Each case changes one page and makes exactly the resulting write fail. `failing` has to match
  // what the change produces: typing 4242 fails as "ApiTimeout=4242".
  const struct {
    int page;
    std::function<void()> change;  // what only that page writes
    const wchar_t* failing;
  } cases[] = {
      {kGeneral, [&] { Click(kGeneral, CPropPageGeneral::kShowHidden); }, L"showhidden=yes"},
      {kNetwork,
       [&] {
         Click(kNetwork, 1099);
         Type(kNetwork, 1036, L"4242");
       },
       L"ApiTimeout=4242"},
      {kProxy,
       [&] {
         Click(kProxy, CPropPageProxy::kManualProxy);
         Type(kProxy, CPropPageProxy::kHost, L"fail.example");
       },
       L"ProxyHost=fail.example"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.page);
    Open(item.page);
    item.change();
    // Set only after the page is open and changed, right before the save that is meant to hit it.
    m_registry->failing = item.failing;
    const std::size_t before = user.Boxes().size();
    user.QueueAnswer(UiKit::kResultOk);
    EXPECT_FALSE(PressOk());
    // Nullopt shows that the sheet is still running, which a false from PressOk alone would not
    // prove.
    EXPECT_EQ(Ended(), std::nullopt);
    EXPECT_NE(BoxSince(before), L"");
    EXPECT_EQ(user.Boxes().back()->GetOwner(), PageId(item.page));
    EXPECT_EQ(ui.Call([&] { return sheet->GetActiveIndex(); }), item.page);
    // With the failure lifted, the same OK goes through without anything being entered again,
    // which shows that the page kept its changes.
    m_registry->failing.clear();
    EXPECT_TRUE(PressOk());
    Close();
  }
  // Checked after all rounds. General is made by every Open and so takes part in the later saves
  // too, and its "yes" has to survive them.
  EXPECT_EQ(StoredText(L"showhidden"), L"yes");
  EXPECT_EQ(StoredNumber(L"ApiTimeout"), 4242u);
  EXPECT_EQ(StoredText(L"ProxyHost"), L"fail.example");
}

// ---------------------------------------------------------------------------------------------------
// General

TEST_F(SettingsSheetTest, GeneralShowsTheStoredChoicesAndSavesTheChanged) {
  Store().WriteUserString(L"upgradetype", L"manual");
  Store().WriteUserString(L"channel", L"developerversion");
  Store().WriteUserString(L"showhidden", L"yes");
  Open();
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kUpgradeMode)->items,
            (std::vector<std::wstring>{L"Automatic", L"Manual", L"Disabled"}));
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kUpgradeMode)->selection, 1);
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kChannel)->items,
            (std::vector<std::wstring>{L"Stable releases only", L"Stable releases and BETA versions"}));
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kChannel)->selection, 1);
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kShowHidden)->check, 1);
  // No start-up entry exists in the fresh configuration folder, so the box is unchecked.
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kAutoStart)->check, 0);
  // Neither log has a stored path, so the controls that go with their paths are disabled.
  for (const int id : {1131, 1120, 1121, 1132, 1123, 1124}) {
    EXPECT_FALSE(Control(kGeneral, id)->enabled) << id;
  }
  Pick(kGeneral, CPropPageGeneral::kUpgradeMode, L"Disabled");
  Pick(kGeneral, CPropPageGeneral::kChannel, L"Stable releases only");
  // The box was checked from the stored "yes", so this click unchecks it. The choice is then
  // stored as "no" and not deleted.
  Click(kGeneral, CPropPageGeneral::kShowHidden);
  Click(kGeneral, CPropPageGeneral::kAutoStart);
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"upgradetype"), L"disabled");
  EXPECT_EQ(StoredText(L"channel"), L"currentversion");
  EXPECT_EQ(StoredText(L"showhidden"), L"no");
  // Starting with the session is kept as a file in the configuration folder and not as a value in
  // the store. The sheet opened next reads the box back from it.
  EXPECT_TRUE(std::filesystem::exists(m_hives.Folder() / "config" / "autostart" / "hvxmanager.desktop"));
  Close();
  Open();
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kAutoStart)->check, 1);
}

TEST_F(SettingsSheetTest, TheHttpLogAsksForItsFileAndAnUncheckedLogIsDeleted) {
  const std::wstring folder = Platform::FileNameFromBytes(m_hives.Folder().string());
  Open();
  // The chooser opens while the click is handled, so its answer has to be queued first.
  user.QueueChoice(folder + L"/requests");
  Click(kGeneral, CPropPageGeneral::kHttpLogEnabled);
  ASSERT_EQ(user.Choosers().size(), 1u);
  EXPECT_EQ(user.Choosers()[0]->GetKind(), UiKit::ChooserQuestion::Kind::kSave);
  EXPECT_EQ(user.Choosers()[0]->GetFilters(), (std::vector<UiKit::FileFilter>{{L"All files (*.*)", {L"*.*"}}}));
  // The chosen name had no extension, so ".log" is added: "requests" becomes "requests.log".
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kHttpLogPath)->text, folder + L"/requests.log");
  for (const int id : {1131, 1120, 1121}) EXPECT_TRUE(Control(kGeneral, id)->enabled) << id;
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"RequestLogPath"), folder + L"/requests.log");
  Close();

  // A path the person typed with an extension of its own keeps it; unchecking keeps the path shown but
  // saves none.
  Open();
  // The log has no stored switch of its own in this test: the path saved before is what checks the
  // box.
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kHttpLogEnabled)->check, 1);
  user.QueueChoice(folder + L"/http.txt");
  Click(kGeneral, CPropPageGeneral::kHttpLogBrowse);
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kHttpLogPath)->text, folder + L"/http.txt");
  Click(kGeneral, CPropPageGeneral::kHttpLogEnabled);
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kHttpLogPath)->text, folder + L"/http.txt");
  EXPECT_FALSE(Control(kGeneral, CPropPageGeneral::kHttpLogPath)->enabled);
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"RequestLogPath"), std::nullopt);
}

// A file chosen in a folder whose name is not UTF-8, typed without an extension, gets the log's (its path's
// conversion threw, which ended the manager).
TEST_F(SettingsSheetTest, AnHttpLogInAFolderWhoseNameIsNotUtf8GetsItsExtension) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. The literal is split before the "d" because a
  // hex escape takes every hex digit that follows, and "\xfed" would be read as one character. The
  // folder is not created; only its name matters.
  const std::wstring folder = Platform::FileNameFromBytes((m_hives.Folder() / "b\xff\xfe"
                                                                              "d")
                                                              .string());
  Open();
  user.QueueChoice(folder + L"/requests");
  Click(kGeneral, CPropPageGeneral::kHttpLogEnabled);
  ASSERT_EQ(user.Choosers().size(), 1u);
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kHttpLogPath)->text, folder + L"/requests.log");
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"RequestLogPath"), folder + L"/requests.log");
}

TEST_F(SettingsSheetTest, TheDetectorLogsAreTurnedOnOnlyAfterTheWarningIsAnsweredYes) {
  const std::wstring folder = Platform::FileNameFromBytes(m_hives.Folder().string());
  Open();
  // With No the box goes back to unchecked, the path stays disabled and no folder is asked for.
  user.QueueAnswer(UiKit::kResultNo);
  Click(kGeneral, CPropPageGeneral::kDetectorEnabled);
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetText(),
            L"This log grows very quickly. Either you turn it on only for a short period of time or clean it up "
            L"periodically. Recommended for experienced users only. Are you sure you want to enable detector logs?");
  // The style carries other bits besides the buttons, so these are masked out before the
  // comparison.
  EXPECT_EQ(user.Boxes()[0]->GetStyle() & UiKit::kBoxButtons, static_cast<unsigned>(UiKit::kBoxYesNo));
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kDetectorEnabled)->check, 0);
  EXPECT_FALSE(Control(kGeneral, CPropPageGeneral::kDetectorPath)->enabled);
  EXPECT_TRUE(user.Choosers().empty());

  // The two answers are used by the same click, the warning's first and then the folder's.
  user.QueueAnswer(UiKit::kResultYes);
  user.QueueChoice(folder);
  Click(kGeneral, CPropPageGeneral::kDetectorEnabled);
  ASSERT_EQ(user.Choosers().size(), 1u);
  EXPECT_EQ(user.Choosers()[0]->GetKind(), UiKit::ChooserQuestion::Kind::kFolder);
  EXPECT_EQ(user.Choosers()[0]->GetTitle(), L"Select folder for detector logs");
  EXPECT_EQ(Control(kGeneral, CPropPageGeneral::kDetectorPath)->text, folder);
  EXPECT_TRUE(Control(kGeneral, CPropPageGeneral::kDetectorBrowse)->enabled);
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"DetectorLogPath"), folder);
}

// ---------------------------------------------------------------------------------------------------
// Proxy

TEST_F(SettingsSheetTest, AManualProxyIsStoredAndTheSystemsDeletesHostAndPort) {
  Open(kProxy);
  // With nothing stored the system's proxy is the choice, and the manual fields are disabled.
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kSystemProxy)->check, 1);
  EXPECT_FALSE(Control(kProxy, CPropPageProxy::kHost)->enabled);
  Click(kProxy, CPropPageProxy::kManualProxy);
  for (const int id : {1070, 1079, 1071, 1080}) EXPECT_TRUE(Control(kProxy, id)->enabled) << id;
  Type(kProxy, CPropPageProxy::kHost, L"proxy.example");
  Type(kProxy, CPropPageProxy::kPort, L"3128");
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredNumber(L"ProxySystem"), 0u);
  EXPECT_EQ(StoredText(L"ProxyHost"), L"proxy.example");
  EXPECT_EQ(StoredNumber(L"ProxyPort"), 3128u);
  Close();

  Open(kProxy);
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kManualProxy)->check, 1);
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kHost)->text, L"proxy.example");
  Click(kProxy, CPropPageProxy::kSystemProxy);
  EXPECT_FALSE(Control(kProxy, CPropPageProxy::kHost)->enabled);
  ASSERT_TRUE(PressOk());
  // The system's proxy is stored as an explicit 1, while host and port are deleted and not kept
  // for a later return to the manual proxy.
  EXPECT_EQ(StoredNumber(L"ProxySystem"), 1u);
  EXPECT_EQ(StoredText(L"ProxyHost"), std::nullopt);
  EXPECT_EQ(StoredNumber(L"ProxyPort"), std::nullopt);
}

// The password goes to the remembered secrets under the user's name and never into the store; it is kept
// only while the mode uses it.
TEST_F(SettingsSheetTest, TheProxyPasswordIsRememberedNeverStoredAndForgottenWithItsMode) {
  Open(kProxy);
  EXPECT_FALSE(Control(kProxy, CPropPageProxy::kUserName)->enabled);
  // Chooses the mode that is stored as 3, which needs a user name and a password, so their four
  // controls become enabled.
  Click(kProxy, 1113);
  for (const int id : {1073, 1114, 1074, 1115}) EXPECT_TRUE(Control(kProxy, id)->enabled) << id;
  Type(kProxy, CPropPageProxy::kUserName, L"ann");
  Type(kProxy, CPropPageProxy::kPassword, L"s3cret");
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredNumber(L"ProxyAuthMode"), 3u);
  EXPECT_EQ(StoredText(L"ProxyUserName"), L"ann");
  EXPECT_EQ(StoredText(L"ProxyPassword"), std::nullopt);
  // The whole map is compared, so a second entry under another name would fail here too.
  EXPECT_EQ(secrets->Secrets(), (std::map<Common::SecretName, std::wstring>{{ProxySecretName(L"ann"), L"s3cret"}}));
  Close();

  // Shown again from the secrets; a new user name moves it.
  Open(kProxy);
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kPassword)->text, L"s3cret");
  Type(kProxy, CPropPageProxy::kUserName, L"bob");
  ASSERT_TRUE(PressOk());
  // The password is stored under the user's name, so renaming "ann" to "bob" has to write a new
  // entry and remove the old one. One left behind would show up in this comparison.
  EXPECT_EQ(secrets->Secrets(), (std::map<Common::SecretName, std::wstring>{{ProxySecretName(L"bob"), L"s3cret"}}));
  Close();

  // Another mode deletes the user name and forgets the password, though the fields were filled.
  Open(kProxy);
  // Chooses the mode stored as 1, which has no user name or password.
  Click(kProxy, 1110);
  EXPECT_FALSE(Control(kProxy, CPropPageProxy::kPassword)->enabled);
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredNumber(L"ProxyAuthMode"), 1u);
  EXPECT_EQ(StoredText(L"ProxyUserName"), std::nullopt);
  EXPECT_TRUE(secrets->Secrets().empty());
}

TEST_F(SettingsSheetTest, APasswordAnOlderVersionStoredIsMovedToTheRememberedSecrets) {
  // A password still in the store, with none among the secrets, is the starting point.
  Store().WriteUserDword(L"ProxyAuthMode", 3);
  Store().WriteUserString(L"ProxyUserName", L"ann");
  Store().WriteUserString(L"ProxyPassword", L"old");
  Open(kProxy);
  // The page takes the password from the store, as the secrets hold none for this name.
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kPassword)->text, L"old");
  // No field is changed: an ordinary OK on the opened page is enough to move the password.
  ASSERT_TRUE(PressOk());
  EXPECT_EQ(StoredText(L"ProxyPassword"), std::nullopt);
  EXPECT_EQ(secrets->Secrets(), (std::map<Common::SecretName, std::wstring>{{ProxySecretName(L"ann"), L"old"}}));
}

TEST_F(SettingsSheetTest, WithoutAKeyringAPasswordIsRefusedAndNothingIsWritten) {
  secrets->SetAvailable(false);
  Open(kProxy);
  Click(kProxy, 1113);
  Type(kProxy, CPropPageProxy::kUserName, L"ann");
  Type(kProxy, CPropPageProxy::kPassword, L"s3cret");
  user.QueueAnswer(UiKit::kResultOk);
  EXPECT_FALSE(PressOk());
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_NE(user.Boxes()[0]->GetText().find(L"keyring"), std::wstring::npos);
  // Says only that the refused mode was not written. Unlike the two checks below, it does not
  // demand that the value be absent.
  EXPECT_NE(StoredNumber(L"ProxyAuthMode"), 3u);
  EXPECT_EQ(StoredText(L"ProxyUserName"), std::nullopt);
  EXPECT_EQ(StoredText(L"ProxyPassword"), std::nullopt);
  // Without a password there is nothing to remember.
  Type(kProxy, CPropPageProxy::kPassword, L"");
  // The mode and the user name need no keyring. Once the password field is empty, the same sheet
  // is saved with mode 3.
  EXPECT_TRUE(PressOk());
  EXPECT_EQ(StoredNumber(L"ProxyAuthMode"), 3u);
}

TEST_F(SettingsSheetTest, ResetToDefaultsShowsTheSystemsProxyForTheService) {
  // Only the first proxy counts, and only with a port: "proxy.corp:3128" is split into host and
  // port, and "other:80" is not used. A name without a port, an empty list and a failed lookup all
  // show an empty host and port 8080.
  const struct {
    const char* name;
    std::optional<std::vector<std::string>> proxies;
    const wchar_t* host;
    const wchar_t* port;
  } cases[] = {
      {"host and port", std::vector<std::string>{"proxy.corp:3128", "other:80"}, L"proxy.corp", L"3128"},
      {"no port", std::vector<std::string>{"proxy.corp"}, L"", L"8080"},
      {"direct", std::vector<std::string>{}, L"", L"8080"},
      {"lookup failed", std::nullopt, L"", L"8080"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // Every round starts from a manual proxy with a user name. The round before saved the system's
    // proxy and deleted the user name, so the values are written again.
    Store().WriteUserDword(L"ProxySystem", 0);
    Store().WriteUserString(L"ProxyHost", L"manual.example");
    Store().WriteUserDword(L"ProxyPort", 8080);
    Store().WriteUserDword(L"ProxyAuthMode", 3);
    Store().WriteUserString(L"ProxyUserName", L"ann");
    systemProxies = item.proxies;
    Open(kProxy);
    Click(kProxy, CPropPageProxy::kResetToDefaults);
    // The system is asked about the address of the service, because its answer can differ from one
    // address to another.
    EXPECT_EQ(askedUrl, "https://hvx.example/");
    EXPECT_EQ(Control(kProxy, CPropPageProxy::kSystemProxy)->check, 1);
    EXPECT_EQ(Control(kProxy, CPropPageProxy::kHost)->text, item.host);
    EXPECT_EQ(Control(kProxy, CPropPageProxy::kPort)->text, item.port);
    // The host found is there to be seen only: the system's proxy is the choice, so the field
    // stays disabled.
    EXPECT_FALSE(Control(kProxy, CPropPageProxy::kHost)->enabled);
    EXPECT_EQ(Control(kProxy, CPropPageProxy::kFirstMode)->check, 1);
    EXPECT_EQ(Control(kProxy, CPropPageProxy::kUserName)->text, L"");
    EXPECT_FALSE(Control(kProxy, CPropPageProxy::kUserName)->enabled);
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(StoredNumber(L"ProxySystem"), 1u);
    EXPECT_EQ(StoredNumber(L"ProxyAuthMode"), 0u);
    EXPECT_EQ(StoredText(L"ProxyUserName"), std::nullopt);
    Close();
  }
}

// ---------------------------------------------------------------------------------------------------
// The server edition

TEST_F(SettingsSheetTest, TheServerEditionHasNoStartUpNorIntervalAndAlwaysAManualProxy) {
  // Comes before the first Store() call, so the values below go into the server's store.
  UseServerEdition();
  Store().WriteUserString(L"ProxyHost", L"manual.example");
  Store().WriteUserDword(L"ProxyPort", 8080);
  Open();
  EXPECT_EQ(sheet->ReadSnapshot()->text, L"HVX Quillon");
  // The control is still on the page and only hidden, so it is read and tested for visibility, not
  // for being there.
  EXPECT_FALSE(Control(kGeneral, CPropPageGeneral::kAutoStart)->visible);
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), kNetwork));
  Idle();
  for (const int id : {1043, 1081, 1101}) EXPECT_FALSE(Control(kNetwork, id)->visible) << id;
  EXPECT_TRUE(Control(kNetwork, 1036)->visible);
  ASSERT_TRUE(user.ClickTab(desktop, sheet->GetId(), kProxy));
  Idle();
  // The system's proxy cannot be chosen here, so the manual one is checked although ProxySystem
  // was not stored.
  EXPECT_FALSE(Control(kProxy, CPropPageProxy::kSystemProxy)->enabled);
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kManualProxy)->check, 1);
  EXPECT_TRUE(Control(kProxy, CPropPageProxy::kHost)->enabled);
  // Reset keeps the manual proxy when the system has none.
  systemProxies.reset();
  Click(kProxy, CPropPageProxy::kResetToDefaults);
  // The desktop's reset would empty the host in this case. Here the failed lookup leaves the
  // stored host in place, as there is no system proxy to turn to.
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kHost)->text, L"manual.example");
  EXPECT_EQ(Control(kProxy, CPropPageProxy::kManualProxy)->check, 1);
  ASSERT_TRUE(PressOk());
  // Saving writes the 0 itself, so the store now states the manual proxy that the page showed.
  EXPECT_EQ(StoredNumber(L"ProxySystem"), 0u);
  EXPECT_EQ(StoredText(L"ProxyHost"), L"manual.example");
  // General was opened and so took part in this save, and still no start-up entry was made.
  EXPECT_FALSE(std::filesystem::exists(m_hives.Folder() / "config" / "autostart" / "hvxmanager.desktop"));
}

}  // namespace
}  // namespace HVXUiTests
