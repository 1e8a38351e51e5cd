// How failures of the manager's pipe reach the user: a box owned by the main window with the failure's user
// text, nothing for a network failure worth a retry, and the server's log without a main window.

#include "manager/core/PipeErrorBox.h"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/NamedPipe.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "webapi/transport/CurlError.h"

namespace {

TEST(PipeErrorBox, AFailureIsShownWithItsUserTextInABoxOwnedByTheMainWindow) {
  IpcTest::ScopedRecordingDesktop desktop;
  std::atomic<WindowHandle> window{42};
  PipeErrorBox box([&] { return window.load(); });

  EXPECT_TRUE(box.Present(ExPipe(ExPipe::kWrite, 109)));
  ASSERT_EQ(desktop.desktop->ErrorBoxCount(), 1u);
  EXPECT_EQ(desktop.desktop->errorBoxes[0].owner, 42);
  EXPECT_EQ(desktop.desktop->errorBoxes[0].text.rfind(
                L"Application internal error, this shouldn't happen\n[Pipe error, reason = 4, error = ", 0),
            0u)
      << Common::ToUtf8(desktop.desktop->errorBoxes[0].text);

  // Without a main window nobody is asked: the server logs it.
  window = kNoWindow;
  EXPECT_FALSE(box.Present(ExPipe(ExPipe::kWrite, 109)));
  EXPECT_FALSE(box.Present(std::runtime_error("not one of ours")));
  EXPECT_EQ(desktop.desktop->ErrorBoxCount(), 1u);
}

TEST(PipeErrorBox, ANetworkFailureWorthARetryIsNoNewsToTheUser) {
  IpcTest::ScopedRecordingDesktop desktop;
  for (const WindowHandle window : {WindowHandle{42}, kNoWindow}) {
    PipeErrorBox box([&] { return window; });
    EXPECT_TRUE(box.Present(HVXClient::ExCurl(0, 7))) << "no connection, window " << window;
  }
  EXPECT_EQ(desktop.desktop->ErrorBoxCount(), 0u);

  // A certificate that fails verification is no passing fault.
  PipeErrorBox box([] { return WindowHandle{42}; });
  EXPECT_TRUE(box.Present(HVXClient::ExCurl(0, 60)));
  EXPECT_EQ(desktop.desktop->ErrorBoxCount(), 1u);
}

}  // namespace
