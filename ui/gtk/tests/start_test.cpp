// Starting the presenter: without a display there is none, and the program keeps its terminal interface.

#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/gtk/GtkPresenter.h"
#include "ui/gtk/GtkThread.h"

namespace {

TEST(GtkPresenterStart, WithoutADisplayThereIsNoPresenter) {
  if (UiGtk::WasGtkThreadBound()) {
    GTEST_SKIP() << "GTK was started before in this process (ctest runs this test alone)";
  }
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11,wayland", 1);
  EXPECT_EQ(UiGtk::GtkPresenter::Start(), nullptr);
}

}  // namespace
