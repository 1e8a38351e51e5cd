#pragma once
// What the presenter's tests share: the GTK presenter on the test's X display showing a desktop that runs on
// the steady clock, and a sample window with a list of link cells, an edit and buttons, which records what
// its controls tell it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "testing/support/Eventually.h"
#include "ui/gtk/GtkPresenter.h"
#include "ui/gtk/tests/XDisplay.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ReportList.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "ui/kit/UiClock.h"

namespace GtkTests {

using namespace std::chrono_literals;
// Generous: on a loaded two-core machine a sanitized GTK program may take many seconds to show a change.
inline constexpr std::chrono::milliseconds kWait = 60s;

// A list whose second column is a link in every row ("Open <row>"), drawn underlined in the link colour.
class LinkList final : public UiKit::ReportList {
 protected:
  void DrawCell(UiKit::Surface& surface, const CellState& cell) override {
    const UiKit::SystemColours& colours = GetColours();
    surface.Fill(cell.rect, cell.selected ? colours.highlight : colours.window);
    if (cell.column == 1) {
      surface.Text(cell.rect, L"Open " + std::to_wstring(cell.row), colours.hotLight, UiKit::kNoColour,
                   {false, false, true});
    } else {
      surface.Text(cell.rect, GetItemText(cell.row, cell.column),
                   cell.selected ? colours.highlightText : colours.windowText);
    }
  }
};

// A top-level window that records, as text, every notification and command its controls send it.
class RecordingDialog : public UiKit::Dialog {
 public:
  RecordingDialog() : UiKit::Dialog(L"Dialog") {}

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }
  bool WaitForEvent(const std::string& event, std::chrono::milliseconds wait = kWait) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, wait,
                              [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
  }

 protected:
  void Record(std::string event) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }

  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == UiKit::kNotifyMessage) {
      const auto& notification = *reinterpret_cast<UiKit::Notification*>(message.lParam);
      if (notification.code == UiKit::kNotifyClick || notification.code == UiKit::kNotifyDoubleClick) {
        const std::shared_ptr<UiKit::Window> from = GetDesktop().Find(notification.from);
        if (from && from->GetClassName() == L"ListView") {
          const auto& click = static_cast<const UiKit::ListClick&>(notification);
          Record((notification.code == UiKit::kNotifyClick ? "click " : "double click ") +
                 std::to_string(notification.controlId) + " " + std::to_string(click.hit.row) + "," +
                 std::to_string(click.hit.column));
        } else if (from && from->GetClassName() == L"Link") {
          const auto& link = static_cast<const UiKit::LinkText::Click&>(notification);
          Record("link " + std::to_string(notification.controlId) + " " + std::to_string(link.item));
        }
      }
      if (notification.code == UiKit::kListColumnClick) {
        const auto& column = static_cast<const UiKit::ListColumnNotification&>(notification);
        Record("header " + std::to_string(column.column));
      }
    } else if (message.message == UiKit::kCommandMessage) {
      Record("command " + std::to_string(UiKit::CommandId(message.wParam)) + " " +
             std::to_string(UiKit::CommandNotification(message.wParam)));
    }
    return UiKit::Dialog::WindowProc(message);
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_events;  // guarded by m_lock
};

inline constexpr unsigned kControlStyle = UiKit::Style::kChild | UiKit::Style::kVisible | UiKit::Style::kTabStop;

// Makes control W as child `id` of `parent` at `rect` (dialog units), shown. On the parent's thread.
template <class W>
std::shared_ptr<W> AddControl(UiKit::Desktop& desktop, const std::shared_ptr<UiKit::Window>& parent, int id,
                              UiKit::DialogRect rect, const std::wstring& text = L"", unsigned style = 0) {
  auto control = desktop.Create<W>(parent, id);
  control->SetStyle(kControlStyle | style);
  control->SetRect(rect);
  control->SetText(text);
  control->Show(true);
  return control;
}

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) {
      if (std::getenv("HVX_GUI_TESTS")) {
        FAIL() << "the test run promised an X display (HVX_GUI_TESTS) but DISPLAY is empty";
      }
      GTEST_SKIP() << "no X display here (scripts/test starts one)";
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    presenter = UiGtk::GtkPresenter::Start(webPageLibrary);
    ASSERT_TRUE(presenter) << "GTK could not open display " << std::getenv("DISPLAY");
    desktop = std::make_unique<UiKit::Desktop>(UiKit::SteadyUiClock(), *presenter, presenter.get(), &resources);
  }

  // The threads that own windows end in the test body, before the desktop, and the desktop before the
  // presenter.
  void TearDown() override {
    KeepEndScreenshots();
    desktop.reset();
    presenter.reset();
  }

  // Keeps a screenshot of each window the test showed that is still on the screen; a test that closes its
  // windows as it ends keeps them first. A window the test ended may still be leaving the screen.
  void KeepEndScreenshots() {
    for (const auto& [window, title] : m_shown) {
      if (IsWindowShown(window)) {
        Screenshot(window, "end-" + std::to_string(window), WhileTaken::kMayGo);
      }
    }
    m_shown.clear();
  }

  // What the window's widget shows once it shows at least `version` of the window.
  UiGtk::ShownState ShownAtLeast(UiKit::WindowId id, std::uint64_t version) {
    UiGtk::ShownState state;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          const std::optional<UiGtk::ShownState> shown = presenter->InspectForTest(id);
          if (shown && shown->version >= version) {
            state = *shown;
            return true;
          }
          return false;
        },
        kWait))
        << "window " << id << " never showed version " << version;
    return state;
  }
  UiGtk::ShownState ShownNow(const std::shared_ptr<UiKit::Window>& window) {
    return ShownAtLeast(window->GetId(), window->ReadSnapshot()->version);
  }
  UiGtk::ScreenRect Locate(UiKit::WindowId id) {
    UiGtk::ScreenRect rect;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          const std::optional<UiGtk::ScreenRect> found = presenter->LocateForTest(id);
          if (found && found->width > 0) {
            rect = *found;
            return true;
          }
          return false;
        },
        kWait))
        << "window " << id << " is not on the screen";
    return rect;
  }
  // Clicks the middle of the window's widget.
  void ClickOn(UiKit::WindowId id) {
    const UiGtk::ScreenRect rect = Locate(id);
    ASSERT_TRUE(ClickAt(rect.x + rect.width / 2, rect.y + rect.height / 2));
  }
  // Waits until the window has stayed where it is on the screen for a moment: GTK may still move or
  // resize a window it has just shown, and a click meanwhile lands on something else.
  void WaitUntilSettled(UiKit::WindowId id) {
    std::optional<UiGtk::ScreenRect> last;
    auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          const std::optional<UiGtk::ScreenRect> now = presenter->LocateForTest(id);
          const bool same = now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                            now->height == last->height;
          if (!same) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return same && std::chrono::steady_clock::now() - since > 300ms;
        },
        kWait))
        << "window " << id << " kept moving";
  }
  // Does `act` (a click) until `reached` holds, five times at most: a click that came while the window was
  // still being laid out may have missed.
  bool RepeatUntil(const std::function<void()>& act, const std::function<bool()>& reached) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      act();
      if (TestSupport::Eventually(reached, 4s)) {
        return true;
      }
    }
    return false;
  }
  // Gives `control` of X window `window` the keyboard focus, the way a person does: a click into it; and
  // waits until GTK has it there, since keys pressed before the focus arrives go elsewhere.
  void FocusControl(unsigned long window, UiKit::WindowId control) {
    auto focused = [&] {
      const std::optional<UiGtk::ShownState> shown = presenter->InspectForTest(control);
      return shown && shown->focused;
    };
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // A click that came while the window was still being laid out may have missed: click again.
    while (!focused() && std::chrono::steady_clock::now() < deadline) {
      ClickOn(control);
      ASSERT_TRUE(FocusWindow(window));
      TestSupport::Eventually(focused, 2s, 20ms);
    }
    EXPECT_TRUE(focused()) << "control " << control << " never got the keyboard focus";
  }
  // The X window of a title, with a screenshot kept of it.
  unsigned long ShownWindow(const std::wstring& title) {
    const std::optional<unsigned long> window = FindWindowByTitle(Common::ToUtf8(title), ::getpid());
    EXPECT_TRUE(window) << "no window titled \"" << Common::ToUtf8(title) << "\" appeared";
    if (!window) {
      return 0;
    }
    m_shown.emplace_back(*window, Common::ToUtf8(title));
    return *window;
  }

  // The web engine the presenter loads when a window shows a web page; a test of a desktop without one
  // names a library that is not there before SetUp.
  std::string webPageLibrary = UiGtk::WebPageEngine::kWebKitLibrary;
  std::unique_ptr<UiGtk::GtkPresenter> presenter;
  UiKit::Resources resources;
  std::unique_ptr<UiKit::Desktop> desktop;

 private:
  std::vector<std::pair<unsigned long, std::string>> m_shown;  // X window, title
};

}  // namespace GtkTests
