#pragma once
// A desktop as the window tests run it: a virtual clock, the scripted user answering its message boxes,
// a recording presenter showing its windows, and resources (by default the kit's samples, with the product
// names of the string table).

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/testing/RecordingPresenter.h"
#include "ui/testing/SampleResources.h"
#include "ui/testing/ScriptedUser.h"
#include "ui/testing/VirtualClock.h"

namespace UiKitTesting {

// The texts of the catalogue the kit's own tests need: the product names.
inline UiKit::Resources::StringLoader TestStrings() {
  return [](unsigned id) {
    static const std::map<unsigned, std::wstring> strings{{2001, L"HVX Dazozuvi"}, {2031, L"Quillon"}};
    const auto found = strings.find(id);
    return found == strings.end() ? std::wstring() : found->second;
  };
}

struct TestDesktop {
  explicit TestDesktop(UiKit::Resources tables = SampleResources(TestStrings())) : resources(std::move(tables)) {}

  VirtualClock clock;
  ScriptedUser user{clock};
  RecordingPresenter presenter;
  UiKit::Resources resources;
  UiKit::Desktop desktop{clock, user, &presenter, &resources};

  // The visible top-level dialog of template `templateId` once it shows; null when none showed in `limit`.
  std::shared_ptr<UiKit::Dialog> WaitForDialog(int templateId,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& window : desktop.TopLevelWindows()) {
        auto dialog = std::dynamic_pointer_cast<UiKit::Dialog>(window);
        if (dialog && dialog->GetTemplateId() == templateId && dialog->ReadSnapshot()->visible) {
          return dialog;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return nullptr;
  }
};

}  // namespace UiKitTesting
