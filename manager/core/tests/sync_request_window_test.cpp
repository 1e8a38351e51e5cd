// A synchronization request that reaches a synchronized folder while it starts, after the folder joined the
// sync set and before its change processor exists: the desktop manager over its pipe against the web
// stand-in, with the real sync engine on short intervals. The folders are not automatic, so nothing but the
// request starts their synchronization.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/messages/ManagerMessages.h"
#include "manager/core/tests/DesktopOverPipe.h"
#include "sync/ISync.h"
#include "sync/SyncSet.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ManagerTesting::Eventually;

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Passes the sync set's reports on to the manager's handler, and first to the test's hook: the hook runs on
// the thread that opens the folder, at the moment the set reports it, before the opening goes on.
class HookedNotifyHandler final : public HVXSync::ISync::NotifyHandler {
 public:
  using Hook = std::function<void(HVXSync::IMirror&)>;

  void SetInner(HVXSync::ISync::NotifyHandler* inner) { m_inner = inner; }
  // Runs once, at the next report whose mirror is in `state`.
  void OnceInState(int state, Hook hook) {
    const std::lock_guard lock(m_lock);
    m_state = state;
    m_hook = std::move(hook);
  }

  void OnMirrorStatus(HVXSync::IMirror* mirror) override {
    RunHook(*mirror);
    m_inner->OnMirrorStatus(mirror);
  }
  void OnMirrorStateChanged(HVXSync::IMirror* mirror) override {
    RunHook(*mirror);
    m_inner->OnMirrorStateChanged(mirror);
  }
  void OnMirrorRemoved(HVXSync::IMirror* mirror) override { m_inner->OnMirrorRemoved(mirror); }
  void OnEvent(HVXSync::IMirror* mirror, const CHVXReqLogEvent::Event& event) override {
    m_inner->OnEvent(mirror, event);
  }

 private:
  void RunHook(HVXSync::IMirror& mirror) {
    Hook hook;
    {
      const std::lock_guard lock(m_lock);
      if (!m_hook || mirror.GetStatus().state != m_state) return;
      hook = std::move(m_hook);
      m_hook = nullptr;
    }
    hook(mirror);
  }

  HVXSync::ISync::NotifyHandler* m_inner = nullptr;
  std::mutex m_lock;
  int m_state = 0;
  Hook m_hook;
};

// Made before the manager, which is given the handler.
struct HookedHandlerHolder {
  const std::shared_ptr<HookedNotifyHandler> m_handler = std::make_shared<HookedNotifyHandler>();
};

class SyncRequestWindowTest : public ::testing::Test,
                              protected HookedHandlerHolder,
                              protected ManagerTesting::DesktopOverPipe {
 protected:
  SyncRequestWindowTest() : DesktopOverPipe(HookedParts(m_handler)) {}

  // The hooked handler outlives the sync set: the manager's parts hold it until the manager goes.
  static CHVXManagerForHVXE::Parts HookedParts(const std::shared_ptr<HookedNotifyHandler>& hooked) {
    CHVXManagerForHVXE::Parts parts;
    parts.createSync = [hooked](HVXSync::ISync::NotifyHandler* handler, HVXSync::IServiceCalls* calls,
                                std::shared_ptr<Common::Observer> observer, const std::wstring& folder,
                                const HVXSync::SyncSettings& settings) {
      hooked->SetInner(handler);
      return HVXSync::CreateSync(hooked.get(), calls, std::move(observer), folder,
                                 ManagerTesting::QuickEngine(settings));
    };
    return parts;
  }

  // "Synchronize now" for the folder, as the Synchronized Folders window asks it of the manager's folder.
  void SynchronizeNow(const fs::path& folder) {
    std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
    m_desktop->GetMirrors(mirrors);
    for (const auto& mirror : mirrors) {
      if (mirror->GetLocalPath() == Platform::FileNameFromBytes(folder.string())) {
        mirror->SyncNow();
        m_asked = true;
      }
    }
  }

  bool Arrives(const fs::path& file, const std::string& contents) {
    return Eventually([&] { return TextOf(file) == contents; }, 60s);
  }

  bool m_asked = false;
};

// A folder added without automatic synchronization is asked to synchronize as the set announces it, and again
// while it restarts: each request is served once the folder's processor exists.
TEST_F(SyncRequestWindowTest, ARequestWhileTheFolderStartsIsServedOnceItsProcessorExists) {
  m_service.Model().SeedFile(kFilespace, "/Reports/first.txt", "before the folder was added");
  const fs::path folder = Local("Reports");
  fs::create_directories(folder);
  LogIn();

  const HVXUi::FolderChoice choice{kFilespaceW, L"/Reports", L"Acme", L"projects", L"Projects", L"OWNER", false};
  m_ui->QueueAnswer(HVXUi::kSelectFilespaceFolderDialog, {HVXUi::kIdOk, choice, false});
  m_handler->OnceInState(HVXSync::IMirror::kNew, [&](HVXSync::IMirror&) { SynchronizeNow(folder); });
  Send(CHVXReqAddMirror(Platform::FileNameFromBytes(folder.string()), CHVXReqAddMirror::BothWays));
  ASSERT_TRUE(m_asked) << "the request came before the folder joined the set";
  EXPECT_TRUE(Arrives(folder / "first.txt", "before the folder was added"));

  // A restart ends the processor and makes the next one after the folder's records are read again.
  m_service.Model().SeedFile(kFilespace, "/Reports/second.txt", "while it restarted");
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  m_desktop->GetMirrors(mirrors);
  ASSERT_EQ(mirrors.size(), 1u);
  ASSERT_TRUE(Eventually([&] { return !mirrors[0]->IsSyncing(); }));
  m_asked = false;
  m_handler->OnceInState(HVXSync::IMirror::kLoading, [&](HVXSync::IMirror&) { SynchronizeNow(folder); });
  mirrors[0]->Restart(mirrors[0]);
  ASSERT_TRUE(m_asked);
  EXPECT_TRUE(Arrives(folder / "second.txt", "while it restarted"));
}

}  // namespace
