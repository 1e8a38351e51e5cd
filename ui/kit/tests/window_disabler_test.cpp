// A window disabled for the life of an object, from its own thread or another, enabled again however the
// scope is left.
#include <stdexcept>

#include "ui/kit/WindowDisabler.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using WindowDisablerTest = KitTest;

// Checks that a window is disabled while a WindowDisabler lives and enabled once its scope is
// left, here by an exception, whether the object lives on the window's own thread or on another.
// It also tries a destroyed window and no window at all.
TEST_F(WindowDisablerTest, TheWindowIsDisabledWhileTheObjectLivesFromEitherThreadAndEnabledAfterAnException) {
  UiKitTesting::TaskThread ui("ui-owner");
  UiKitTesting::TaskThread other("ui-other");
  const auto window = Make(ui);
  const auto enabled = [&] { return ui.Call([&] { return window->IsEnabled(); }); };

  for (UiKitTesting::TaskThread* thread : {&ui, &other}) {
    SCOPED_TRACE(thread == &ui ? "the window's thread" : "another thread");
    // Starts as true, so the check below fails if the snapshot is never read.
    bool enabledWithin = true;
    thread->Call([&] {
      try {
        const UiKit::WindowDisabler disabled(window);
        enabledWithin = window->ReadSnapshot()->enabled;
        // Leaving the try block destroys the disabler before the handler runs, so the window is
        // enabled again by unwinding alone.
        throw std::runtime_error("the work failed");
      } catch (const std::runtime_error&) {
      }
      return 0;
    });
    EXPECT_FALSE(enabledWithin);
    EXPECT_TRUE(enabled());
  }
}

TEST_F(WindowDisablerTest, AWindowThatIsGoneOrNoneIsLeftAlone) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui);
  ui.Call([&] {
    window->Destroy();
    return 0;
  });
  { const UiKit::WindowDisabler gone(window); }
  { const UiKit::WindowDisabler none(nullptr); }
  EXPECT_TRUE(window->IsDestroyed());
}

}  // namespace
}  // namespace UiKitTests
