#pragma once
// A desktop as the window tests run it: a virtual clock, the scripted user answering its message boxes
// and a recording presenter showing its windows.

#include "ui/kit/Desktop.h"
#include "ui/testing/RecordingPresenter.h"
#include "ui/testing/ScriptedUser.h"
#include "ui/testing/VirtualClock.h"

namespace UiKitTesting {

struct TestDesktop {
  VirtualClock clock;
  ScriptedUser user{clock};
  RecordingPresenter presenter;
  UiKit::Desktop desktop{clock, user, &presenter};
};

}  // namespace UiKitTesting
