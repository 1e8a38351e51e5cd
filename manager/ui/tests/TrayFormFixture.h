#pragma once
// The transfer status window with its real tray icon and status list: the main form's fixture, started
// with the parts the program gives it, on a machine whose connection state the test sets.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "manager/ui/StatusListCtrl.h"
#include "manager/ui/TrayIcon.h"
#include "manager/ui/tests/MainFormFixture.h"
#include "platform/FileSystem.h"

namespace HVXUiTests {

class TrayFormTest : public MainFormTest {
 protected:
  using FakeManager = HVXUiTesting::FakeManager;

  // The system's connection state as the tray asks it from now on.
  void SetConnected(bool connected) {
    connection.reset();
    connection.emplace(connected);
  }
  void StartWithTray(bool serverEdition = false) {
    HVXUi::CHVXMainThread::Options options;
    options.parts = Parts();
    HVXUi::AddTrayAndStatusList(options.parts, manager, manager.Registry().get(), serverEdition);
    options.serverEdition = serverEdition;
    thread = HVXUi::CHVXMainThread::Start(desktop, manager, host, std::move(options));
    ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }));
    form = thread->GetForm();
    Settle();
  }
  // Logged in with a remembered login, so the start-up shows no dialog.
  void StartLoggedIn(bool serverEdition = false) {
    LogIn();
    remembered = {true, L"bob", L"acme", L"secret"};
    StartWithTray(serverEdition);
  }
  // A synchronized folder's local path: a folder that exists, so the start reports nothing missing.
  std::wstring LocalFolder(const std::string& name) {
    const std::filesystem::path path = folder.path() / "folders" / name;
    std::filesystem::create_directories(path);
    return Common::FromUtf8(path.string());
  }
  // The form's icon as the panel shows it.
  std::optional<UiKit::TrayIconState> Icon() {
    const std::vector<UiKit::TrayIconState> icons = desktop.GetTrayArea().Icons();
    if (icons.size() != 1) {
      return std::nullopt;
    }
    return icons.front();
  }
  // One tick of the form's refresh timer.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      user.AdvanceClock(100ms);
    }
    Settle();
  }
  std::shared_ptr<const UiKit::WindowSnapshot> List() const {
    return user.ReadControl(desktop, form->GetId(), HVXUi::CHVXMainForm::kStatusListId);
  }
  // What the painted page shows in a cell: its texts, in drawing order.
  std::vector<std::wstring> CellTexts(int row, int column) const {
    std::vector<std::wstring> texts;
    for (const UiKit::DrawnCell& cell : List()->cells) {
      if (cell.row != row || cell.column != column) {
        continue;
      }
      for (const UiKit::DrawOp& op : cell.ops) {
        if (op.kind == UiKit::DrawOp::kText) {
          texts.push_back(op.text);
        }
      }
    }
    return texts;
  }
  std::wstring CellText(int row, int column) const {
    const std::vector<std::wstring> texts = CellTexts(row, column);
    return texts.empty() ? std::wstring() : texts.front();
  }
  std::vector<FakeManager::Call> CallsNamed(const std::wstring& name) const {
    std::vector<FakeManager::Call> found;
    for (const FakeManager::Call& call : manager.Calls()) {
      if (call.name == name) {
        found.push_back(call);
      }
    }
    return found;
  }

  std::optional<Platform::ScopedInternetConnectedForTest> connection{std::in_place, true};
};

}  // namespace HVXUiTests
