/*
 * Builds the manager's windows on GTK and wires them to the manager. Start brings up the
 * presenter; the constructor then sets up the desktop, clipboard, tray, secret store and questions
 * and installs its desktop services and proxy secret store for the process, which the destructor
 * undoes before it takes the pieces down. StartMainThread fills a table of callbacks through which
 * the main form opens its windows and logs in. It also creates the maker of list-window threads,
 * without which the deleted-files and file-versions calls give null.
 */
#include "manager/app/WindowUserInterface.h"

#include "common/Exception.h"
#include "ipc/AppStrings.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryList.h"
#include "manager/app/KitDesktopServices.h"
#include "manager/app/KitProgressWindow.h"
#include "manager/app/ManagerQuestions.h"
#include "manager/app/UpgradeOffer.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/ClientSettings.h"
#include "manager/core/Settings.h"
#include "manager/ui/ListWindowThreads.h"
#include "manager/ui/LoginDialog.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/QuillonLogin.h"
#include "manager/ui/SettingsSheet.h"
#include "manager/ui/SyncDialogs.h"
#include "manager/ui/SyncListDialog.h"
#include "manager/ui/SystemReport.h"
#include "manager/ui/TrayIcon.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "platform/DesktopWindows.h"
#include "platform/DhcpLeases.h"
#include "ui/gtk/DesktopClipboard.h"
#include "ui/gtk/GtkPresenter.h"
#include "ui/gtk/KeyringSecretStore.h"
#include "ui/gtk/TrayPresenter.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/UiClock.h"
#include "ui/kit/WindowDisabler.h"

namespace HVXUi {

namespace {

// The name the panel knows the tray icon's program by.
constexpr char kTrayAppId[] = "hvxmanager";

// Where a window that is not the form itself reaches the form: the form of the running main thread.
using FormLocator = std::function<std::shared_ptr<CHVXMainForm>()>;

// The form is looked up for each post, and the shared pointer holds it while the post is made.
// With no form running the command is dropped.
void PostToForm(const FormLocator& form, std::uint16_t command) {
  if (const std::shared_ptr<CHVXMainForm> shown = form()) {
    shown->Post({UiKit::kCommandMessage, UiKit::MakeCommandParam(command, 0), 0});
  }
}

// The settings sheet, modal on the calling thread, open on page `startPage`.
void RunSettingsSheet(UiKit::Desktop& desktop, const std::shared_ptr<Common::SecretStore>& secrets, int startPage) {
  auto services = std::make_shared<const SettingsSheetServices>(ProcessSettingsSheetServices(secrets));
  const auto sheet = desktop.Create<CDlgSettings>(nullptr, 0, services, startPage);
  sheet->DoModal();
  sheet->Destroy();
}

// The Network page, which "Proxy settings..." of the server edition's login opens.
constexpr int kNetworkPageIndex = 1;

}  // namespace

// The tray's "Recently changed" files, in the user's settings where the tray menu reads them.
class WindowUserInterface::RecentFiles final : public IRecentList {
 public:
  void Add(const std::wstring& path) override {
    try {
      // The list is opened anew on the user's settings for each path, so this object holds no
      // state of its own.
      CHVXRecentList(CRegistryAccessor::instance().get()).Add(path);
    } catch (const std::exception&) {
      // A name the list cannot hold (or a settings store that cannot be written) is left out of the menu.
    }
  }
};

// Null means that no GTK presenter could be started. The constructor has not run then, so the
// process's desktop services and proxy secret store are as they were.
std::shared_ptr<WindowUserInterface> WindowUserInterface::Start(bool serverEdition) {
  std::unique_ptr<UiGtk::GtkPresenter> presenter = UiGtk::GtkPresenter::Start();
  if (!presenter) {
    return nullptr;
  }
  return std::shared_ptr<WindowUserInterface>(new WindowUserInterface(std::move(presenter), serverEdition));
}

// The desktop, clipboard and tray are made from the presenter, and the tray from the desktop too,
// so the presenter has to come first and go last.
WindowUserInterface::WindowUserInterface(std::unique_ptr<UiGtk::GtkPresenter> presenter, bool serverEdition)
    : m_serverEdition(serverEdition),
      m_presenter(std::move(presenter)),
      m_resources(HVXUi::MakeManagerResources([](unsigned id) { return LoadAppString(id); })),
      m_desktop(
          std::make_unique<UiKit::Desktop>(UiKit::SteadyUiClock(), *m_presenter, m_presenter.get(), &m_resources)),
      m_clipboard(std::make_unique<UiGtk::DesktopClipboard>(*m_presenter)),
      m_tray(std::make_unique<UiGtk::TrayPresenter>(*m_presenter, *m_desktop, kTrayAppId)),
      m_secrets(std::make_shared<UiGtk::KeyringSecretStore>()),
      m_recent(std::make_unique<RecentFiles>()) {
  UiKit::Desktop& desktop = *m_desktop;
  // The manager is asked for when a folder chooser question is created, not here, so it need not
  // exist yet. While there is none the pointer is null and the question takes the terminal's
  // answer.
  m_questions = std::make_unique<ManagerQuestions>(
      desktop, [] { return std::static_pointer_cast<IFolderChooserService>(CHVXManager::Instance()); },
      [&desktop] {
        // "Show transfers" brings up the Transfer Status window: the form's own command.
        for (const std::shared_ptr<UiKit::Window>& window : desktop.TopLevelWindows()) {
          // Windows of other types are passed over; without a main form nothing is posted.
          if (auto* form = dynamic_cast<CHVXMainForm*>(window.get())) {
            form->PostShowStatus();
          }
        }
      });
  m_upgrade = std::make_unique<UpgradeOffer>(desktop, m_launcher, UpgradeOffer::ForThisInstallation());
  m_desktop->SetClipboard(m_clipboard.get());
  // The manager's connections read the proxy password from the keyring, where the settings sheet keeps it.
  SetProxySecretStore(m_secrets);
  // Kept for two uses: the new services receive the earlier ones, and the destructor puts them
  // back.
  m_previousServices = GetDesktopServices();
  SetDesktopServices(std::make_shared<KitDesktopServices>(desktop, m_previousServices));
}

WindowUserInterface::~WindowUserInterface() {
  {
    // The deleted-files and file-versions calls take the same lock, so one under way finishes
    // before the reset and a later one finds null.
    std::lock_guard<std::mutex> lock(m_lock);
    m_listThreads.reset();
  }
  // The services installed by the constructor refer to the desktop, so they are replaced while it
  // still exists.
  SetDesktopServices(m_previousServices);
  SetProxySecretStore(nullptr);
  // The tray was built on the desktop and the presenter, and the desktop on the presenter, so each
  // goes before what it stands on. The desktop lets go of the clipboard while both still exist.
  m_tray.reset();
  m_desktop->SetClipboard(nullptr);
  m_desktop.reset();
  m_presenter.reset();
}

std::shared_ptr<IMainThread> WindowUserInterface::StartMainThread(ILoginHost& loginHost) {
  // The manager is its own login host; the windows read its folders and log.
  auto* const manager = dynamic_cast<IHVXManager*>(&loginHost);
  // A login host that is not also an IHVXManager is refused before anything is built.
  if (manager == nullptr) {
    throw ExInternalError(1, 0);
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Made once: a second start keeps the first object, and with it the manager it was given.
    if (!m_listThreads) {
      m_listThreads = std::make_unique<CListWindowThreads>(*m_desktop, *manager, &m_launcher);
    }
  }
  // The callbacks below hold the desktop, the launcher, the manager and the upgrade offer by plain
  // reference or pointer, so all of these must outlive the main thread.
  UiKit::Desktop& desktop = *m_desktop;
  // The callbacks are built before the thread exists, so they share this empty slot, which is
  // filled after Start returns. It is weak so that a callback does not keep the thread alive; once
  // the thread is gone, `form` gives null.
  const auto thread = std::make_shared<std::weak_ptr<CHVXMainThread>>();
  const FormLocator form = [thread] {
    const std::shared_ptr<CHVXMainThread> running = thread->lock();
    return running ? running->GetForm() : nullptr;
  };

  CHVXMainThread::Options options;
  options.serverEdition = m_serverEdition;
  options.publishedTitle = GetMainWindowTitle();
  MainFormParts& parts = options.parts;
  AddTrayAndStatusList(parts, *manager, CRegistryAccessor::instance().get(), m_serverEdition);
  // The editions log in by different parts: this one gets a dialog maker, the server edition gets
  // runServerLogin further down. The stores are made once here and kept in the callback.
  if (!m_serverEdition) {
    parts.makeLoginDialog = [&desktop, stores = DefaultLoginStores(m_secrets)](ILoginHost& host) {
      return std::static_pointer_cast<ILoginDialog>(desktop.Create<CLoginDialog>(nullptr, 0, host, stores));
    };
  }
  parts.makeSyncListWindow = [&desktop, manager, form, launcher = &m_launcher]() -> std::shared_ptr<UiKit::Window> {
    CSyncListDialog::Neighbours neighbours;
    neighbours.showLog = [form] { PostToForm(form, CHVXMainForm::kCommandViewLog); };
    neighbours.showStatus = [form] {
      if (const std::shared_ptr<CHVXMainForm> shown = form()) {
        shown->PostShowStatus();
      }
    };
    auto window = desktop.Create<CSyncListDialog>(nullptr, 0, *manager, *launcher, std::move(neighbours));
    // This window is already created modeless when it is handed back; the log window below is
    // handed back without that step.
    window->CreateModeless();
    return window;
  };
  parts.makeLogWindow = [&desktop, manager, serverEdition = m_serverEdition]() -> std::shared_ptr<UiKit::Window> {
    SystemReportSources sources;
    sources.registry = CRegistryAccessor::instance();
    sources.serverEdition = serverEdition;
    sources.desktopWindows = []() -> std::optional<std::vector<Platform::DesktopWindow>> {
      std::vector<Platform::DesktopWindow> windows;
      // A failed listing gives nothing, which can be told from the empty list of a desktop without
      // windows.
      if (Platform::ListDesktopWindows(windows) != Platform::kErrorSuccess) {
        return std::nullopt;
      }
      return windows;
    };
    sources.dhcpLeases = [] {
      std::vector<Platform::DhcpLease> leases;
      Platform::ReadDhcpLeases(leases);
      return leases;
    };
    sources.windowTitles = [&desktop] { return ShownWindowTitles(desktop); };
    return desktop.Create<CHVXViewSyncLogDlg>(nullptr, 0, *manager, MakeCopyLogReport(*manager, std::move(sources)));
  };
  parts.runSettings = [&desktop, secrets = m_secrets](CHVXMainForm&) { RunSettingsSheet(desktop, secrets, 0); };
  // The paths are asked for at each call, so the callback does not carry those from the time the
  // thread was started.
  parts.readLogPaths = [] {
    Settings& settings = *Settings::Instance();
    return LogPaths{settings.LoadRequestLogPath(), settings.LoadDetectorLogPath()};
  };
  parts.checkSyncIntervalChanged = [] {
    // The shared pointer keeps the manager alive during the check; with no manager the answer is
    // 0.
    const std::shared_ptr<CHVXManager> running = CHVXManager::Instance();
    return running ? running->CheckSyncIntervalChanged() : 0;
  };
  parts.openPath = [launcher = &m_launcher](const std::wstring& path) { launcher->OpenPath(path); };
  // RunAboutBox calls the exit function, if at all, before it returns, so capturing the form by
  // reference is enough.
  parts.runAboutBox = [upgrade = m_upgrade.get()](CHVXMainForm& form) {
    upgrade->RunAboutBox([&form] { form.Exit(); });
  };
  // The result is not needed: when it is true, Exit has already been called on the form.
  parts.checkUpgradeAtStart = [upgrade = m_upgrade.get()](CHVXMainForm& form) {
    upgrade->CheckAtStart([&form] { form.Exit(); });
  };
  if (m_serverEdition) {
    // The same stores as the desktop edition's login: the settings store, the service address, the browser.
    const LoginStores stores = DefaultLoginStores(m_secrets);
    // The callback shares ownership of this one context, so it outlives this function and serves
    // each login loop the form runs.
    auto context = std::make_shared<QuillonLoginContext>();
    context->registry = stores.registry;
    context->service = MakeQuillonLoginService(*manager);
    // Opens on page 1, the Network page, where the form's own settings command opens on page 0.
    context->openNetworkSettings = [&desktop, secrets = m_secrets] {
      RunSettingsSheet(desktop, secrets, kNetworkPageIndex);
    };
    context->openUrl = stores.openUrl;
    context->serviceAddress = stores.serviceAddress;
    parts.runServerLogin = [&desktop, context](CHVXMainForm& form, ILoginHost& host, bool assumeLoggedIn) {
      RunServerLoginLoop(desktop, form.GetId(), host, *context, assumeLoggedIn);
    };
  }

  const std::shared_ptr<CHVXMainThread> started =
      CHVXMainThread::Start(desktop, *manager, loginHost, std::move(options));
  *thread = started;
  return started;
}

std::shared_ptr<ModalDialog> WindowUserInterface::CreateDialog(int id, std::vector<std::wstring> texts) {
  return m_questions->Create(id, std::move(texts));
}

int WindowUserInterface::MessageBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption,
                                    unsigned style) {
  return UiKit::MessageBox(*m_desktop, static_cast<UiKit::WindowId>(owner), text, caption, style);
}

std::shared_ptr<ProgressWindow> WindowUserInterface::CreateProgressWindow(const std::wstring& operation,
                                                                          const std::wstring& from,
                                                                          const std::wstring& to,
                                                                          std::atomic<int>* runningCounter) {
  return KitProgressWindow::Show(*m_desktop, operation, from, to, runningCounter);
}

IRecentList& WindowUserInterface::GetRecentList() { return *m_recent; }

void WindowUserInterface::EnableWindow(WindowHandle window, bool enabled) {
  // No window to act on, so the lookup is skipped.
  if (window == kNoWindow) {
    return;
  }
  // A handle of no window of this desktop is left alone (SetWindowEnabled takes null as well).
  UiKit::SetWindowEnabled(m_desktop->Find(static_cast<UiKit::WindowId>(window)), enabled);
}

void WindowUserInterface::CloseMessageBoxes() { m_desktop->CloseMessageBoxes(); }

void WindowUserInterface::RunCreateFilespace(const std::wstring& url) {
  ManagerUi::RunCreateFilespaceDialog(*m_desktop, url);
}

std::shared_ptr<IListWindowThread> WindowUserInterface::CreateDeletedFilesThread(
    const CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>& request, ListThreadExit onExit) {
  // Null until StartMainThread has made the maker, so the caller must check the result. The lock
  // is held until the thread object is made, which keeps the maker from being dropped meanwhile.
  std::lock_guard<std::mutex> lock(m_lock);
  return m_listThreads ? m_listThreads->CreateDeletedFilesThread(request, std::move(onExit)) : nullptr;
}

// Follows the same lock and null rule as CreateDeletedFilesThread.
std::shared_ptr<IListWindowThread> WindowUserInterface::CreateFileVersionsThread(const CHVXReqShowFileVersions& request,
                                                                                 ListThreadExit onExit) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_listThreads ? m_listThreads->CreateFileVersionsThread(request, std::move(onExit)) : nullptr;
}

}  // namespace HVXUi
