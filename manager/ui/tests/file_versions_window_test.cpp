// The file versions window: its caption and cells, Open through one read-only local copy handed to the
// launcher, Download Selected into a chosen folder with the replace question per existing file, and
// downloads that fail or are cancelled leaving nothing under the target's name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/File.h"
#include "common/FileUtils.h"
#include "common/Observer.h"
#include "common/Text.h"
#include "common/ThreadOperation.h"
#include "common/TransferInfo.h"
#include "ipc/AppInfo.h"
#include "ipc/DatesAndNames.h"
#include "ipc/PipeClient.h"
#include "manager/core/ZavidaziExtension.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/ConfirmDialogs.h"
#include "manager/ui/DlgFileVersions.h"
#include "manager/ui/ListWindowThread.h"
#include "manager/ui/PartialFile.h"
#include "manager/ui/TotalProgressDialog.h"
#include "manager/ui/tests/CallProbe.h"
#include "manager/ui/tests/ListFixture.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "manager/ui/tests/TransferRecorder.h"
#include "manager/ui/tests/ZavidaziExtensionStub.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/testing/RecordingLauncher.h"

namespace ManagerUiTests {
namespace {

using HVXClient::Records::FileVersionList;
using HVXUi::CHVXDlgFileVersions;
using Version = CHVXDlgFileVersions::Version;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care whether it exists compare the folder's names as well.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a folder, by name.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadAll(entry.path());
  }
  return files;
}

// The service's versions of one file: each version's content is "content of <n>". A download can be held
// at half its bytes until the test lets it go, or fail there.
class VersionsExtension : public ZavidaziExtensionStub {
 public:
  // Declared before observer, which is created from it: members are initialised in the order of
  // their declaration.
  const std::shared_ptr<TransferRecorder> transfers = std::make_shared<TransferRecorder>();
  const std::shared_ptr<Common::Observer> observer = Common::Observer::Create(transfers);

  enum class Outcome { kComplete, kFailHalfway };

  // Not guarded by m_lock: the fixture fills it before a window thread starts, and from then on it
  // is just read. Each listing answers with a copy.
  FileVersionList versions;

  // A download reads the outcome after its hold ends, so a change made while it is held still
  // applies to it, and to the later ones too.
  void SetOutcome(Outcome outcome) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_outcome = outcome;
  }
  // A held download still writes its first half; the hold takes effect between the halves.
  void HoldDownloads() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held = true;
  }
  void ReleaseDownloads() {
    {
      // The inner scope gives the lock up before the notify, so that the woken threads do not run
      // straight into it.
      std::lock_guard<std::mutex> lock(m_lock);
      m_held = false;
    }
    m_changed.notify_all();
  }
  // Waits until `count` downloads wrote their first half.
  bool WaitForHalfWritten(int count) {
    // The count covers the extension's whole life and is not reset between rounds, so a test that
    // runs several rounds passes a running total. False means that kWait ran out first.
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_halfWritten >= count; });
  }
  // Waits until `count` downloads into a chosen folder have ended, however they ended.
  bool WaitForEnded(int count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_ended >= count; });
  }
  std::vector<std::wstring> Downloads() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_downloads;
  }
  // How many downloads into a chosen folder have ended by now.
  int Ended() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ended;
  }

  // Derived from the version's time, so a file's bytes tell which version was fetched. The text
  // stops at seconds, as in "content of 2015-01-02 03:04:05"; versions within one second would
  // have equal contents.
  static std::string ContentOf(const Common::DateTime& version) {
    return "content of " + Common::ToUtf8(DateTimeToCString(version));
  }

  std::shared_ptr<Listing<FileVersionList>> CreateGetFileVersions(const std::wstring& filespaceId,
                                                                  const std::wstring& path) override {
    EXPECT_EQ(filespaceId, L"fs-3");
    // rfind with position 0 can match at the very start alone, which makes this a test for the
    // prefix.
    EXPECT_EQ(path.rfind(L"/Plans/", 0), 0u);
    return std::make_shared<AnsweredListing<FileVersionList>>([this](auto&) { return versions; });
  }
  // Open's download: into the file the request names, read-only, as the manager makes it.
  Answer GetFile(const CHVXReqGetFile& request) override {
    {
      // Held for the log entry alone, so that writing the file below does not keep other threads
      // from the lock.
      std::lock_guard<std::mutex> lock(m_lock);
      m_downloads.push_back(L"open " + DateTimeToCString(request.m_version));
    }
    EXPECT_EQ(request.m_path, L"/Plans/-odd:name\\.txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is changed to read-only.
    std::ofstream(Common::ToFileNameBytes(request.m_localPath), std::ios::binary) << ContentOf(request.m_version);
    ::chmod(Common::ToFileNameBytes(request.m_localPath).c_str(), 0444);
    return nullptr;
  }
  std::shared_ptr<Common::Operation> CreateGetFile(const std::wstring& filespaceId, const std::wstring& path,
                                                   std::shared_ptr<Common::AsyncWrite> target,
                                                   const Common::DateTime& version,
                                                   std::shared_ptr<HVXClient::IAPIMethodRetryPolicy> policy) override {
    EXPECT_EQ(filespaceId, L"fs-3");
    EXPECT_EQ(path, L"/Plans/-odd:name\\.txt");
    EXPECT_NE(policy, nullptr);
    // Held until the return, which is possible because neither ContentOf nor the constructor of
    // Download takes this lock. The entry is made when the operation is created, before it has
    // run.
    std::lock_guard<std::mutex> lock(m_lock);
    m_downloads.push_back(L"copy " + DateTimeToCString(version));
    return std::make_shared<Download>(*this, std::move(target), ContentOf(version));
  }
  std::atomic<int>* GetRunningCallCounter() override { return &m_running; }
  std::shared_ptr<Common::Observer> GetObserver() override { return observer; }

 private:
  // Writes the content in two halves and stops between them while downloads are held. That gives
  // the tests a stable moment at which a partial file exists and the transfer is still running.
  class Download final : public Common::ThreadOperation {
   public:
    Download(VersionsExtension& owner, std::shared_ptr<Common::AsyncWrite> target, std::string content)
        : m_owner(owner), m_target(std::move(target)), m_content(std::move(content)) {}
    // Joined here, in the final class, because Run uses the members below, and they are destroyed
    // as soon as this body ends.
    ~Download() override { Join(); }
    std::wstring GetDescription() const override { return L"version download"; }

   protected:
    void Run() override {
      // Counted however the run ends.
      struct Ended {
        // Takes m_lock itself, so it has to run when Run no longer holds it. Locals are destroyed
        // in reverse order: `lock`, declared after `ended`, lets go first, also when an exception
        // leaves Run. Declaring `ended` later would make the thread lock a mutex it already owns.
        // Standing before the first Write, it also counts a run whose write throws.
        ~Ended() {
          std::lock_guard<std::mutex> lock(owner.m_lock);
          ++owner.m_ended;
          owner.m_changed.notify_all();
        }
        VersionsExtension& owner;
      } ended{m_owner};
      // Rounded down, and the second write takes all the rest, so an odd length loses nothing. The
      // 30 bytes of "content of 2015-01-02 03:04:05" split into "content of 2015" and "-01-02
      // 03:04:05".
      const std::size_t half = m_content.size() / 2;
      Write(m_content.substr(0, half));
      std::unique_lock<std::mutex> lock(m_owner.m_lock);
      // Raised after the first write has returned, so a test woken by WaitForHalfWritten finds
      // those bytes already handed to the target.
      ++m_owner.m_halfWritten;
      m_owner.m_changed.notify_all();
      // Polled: an abort only sets a flag.
      while (m_owner.m_held && !IsAbortRequested()) {
        // Gives the lock up while it waits, so the test can change the flags meanwhile.
        // ReleaseDownloads wakes it at once; an abort is noticed at the next timeout.
        m_owner.m_changed.wait_for(lock, std::chrono::milliseconds(5));
      }
      // Checked before the outcome, and also when nothing was held: a download that is both
      // aborted and set to fail counts as aborted. Leaving by exception here or below means the
      // second half is not written.
      if (IsAbortRequested()) {
        throw Common::ExAbort();
      }
      if (m_owner.m_outcome == Outcome::kFailHalfway) {
        throw ExInternalError(3, 0);
      }
      // The second write needs none of the guarded state, and the lock must not be held across it,
      // or the tests' own calls would wait for the file.
      lock.unlock();
      Write(m_content.substr(half));
    }

   private:
    void Write(const std::string& bytes) {
      m_target->SetBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      // Finishes the write before returning. The buffer is a pointer into `bytes`, often a
      // temporary from substr that lives no longer than this call.
      Common::RunSync(*m_target);
    }
    // A plain reference: the extension has to outlive its downloads.
    VersionsExtension& m_owner;
    const std::shared_ptr<Common::AsyncWrite> m_target;
    const std::string m_content;
  };

 private:
  // Mutable so that the const readers, Downloads and Ended, can lock it.
  mutable std::mutex m_lock;
  // Shared by the held downloads and by both kinds of waiting test, which is why it is signalled
  // with notify_all and each waiter checks its own condition again.
  std::condition_variable m_changed;
  // Guarded by m_lock.
  Outcome m_outcome = Outcome::kComplete;
  bool m_held = false;
  int m_halfWritten = 0;
  int m_ended = 0;
  // One entry per request in the order of arrival, "open <time>" for GetFile and "copy <time>" for
  // CreateGetFile, so a test can tell which way a version was fetched.
  std::vector<std::wstring> m_downloads;
  std::atomic<int> m_running{0};
};

Version MakeVersion(const Common::DateTime& time, std::int64_t size, std::wstring member) {
  Version version;
  version.size = size;
  version.modifyTime = time;
  version.modifyMemberdisplayname = std::move(member);
  return version;
}

// A versions window's thread that also gives the test a way onto the window's thread.
class ProbedVersionsThread final : public HVXUi::CThreadDlgBaseList {
 public:
  ProbedVersionsThread(UiKit::Desktop& desktop, IHVXManager& manager, UiKit::Launcher& launcher, std::wstring fileName)
      : CThreadDlgBaseList(desktop, manager, {}), m_launcher(launcher), m_fileName(std::move(fileName)) {}
  // Ends the thread while this class is still whole: the thread calls CreateListDialog, which
  // reads the members below.
  ~ProbedVersionsThread() override { EndThread(); }

  std::shared_ptr<CallProbe> probe;  // set on the thread before the window shows

 protected:
  std::shared_ptr<HVXUi::CHVXDlgBaseList> CreateListDialog() override {
    // The folder and the file name together form the path the extension expects, "/Plans/" and
    // then the name; "Team/" is the prefix that the caption shows instead.
    auto dialog = GetDesktop().Create<CHVXDlgFileVersions>(nullptr, 0, GetManager(), m_launcher, L"fs-3", L"/Plans",
                                                           m_fileName, L"Team/");
    // Created on the same thread as the dialog, so whatever is run through the probe runs on the
    // window's own thread.
    probe = GetDesktop().Create<CallProbe>(dialog, 9999);
    return dialog;
  }

 private:
  UiKit::Launcher& m_launcher;
  const std::wstring m_fileName;
};

class FileVersionsWindowTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  FileVersionsWindowTest() {
    // "tmp" is where TMPDIR points during a test and takes the copies made by Open; "target" is
    // the folder the tests choose for Download Selected. Kept apart, each can be checked on its
    // own.
    fs::create_directories(temp.path() / "tmp");
    fs::create_directories(temp.path() / "target");
    manager.SetZavidaziExtension(extension);
    manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
    // The times differ, so the names and contents do as well. The sizes are what the service
    // claims and have no relation to the bytes the stub writes; 3000000000 is above 2147483647,
    // the largest signed 32-bit value.
    extension->versions.versions = {MakeVersion(Common::DateTime({2014, 3, 29}, {19, 13, 30, 250000}), 20, L"Ann"),
                                    MakeVersion(Common::DateTime({2015, 1, 2}, {3, 4, 5, 6000}), 3000000000LL, L"Bob"),
                                    MakeVersion(Common::DateTime({2016, 7, 8}, {9, 10, 11, 12000}), 7, L"Cy")};
  }
  ~FileVersionsWindowTest() override {
    // Skipped by tests that have already ended and reset their thread. Waiting for the end here
    // keeps the window's thread from using the extension, the launcher or the desktop while they
    // are torn down.
    if (thread) {
      thread->Post({HVXUi::kQuit, 0, 0});
      EXPECT_TRUE(thread->WaitForEnd(kWait));
    }
    thread.reset();
  }

  void Open(const std::wstring& fileName = kFileName) {
    thread = std::make_shared<ProbedVersionsThread>(desktop, manager, launcher, fileName);
    thread->Resume();
    // `window` has to be empty on entry. The condition is true as soon as it is set, so a pointer
    // left from an earlier window would end the wait before the new one shows.
    ASSERT_TRUE(TestSupport::Eventually(
        [&] {
          if (auto dialog = thread->GetDialog(); dialog && dialog->ReadSnapshot()->visible) {
            window = dialog;
          }
          return window != nullptr;
        },
        kWait));
    // The window can show before its listing has been answered. Tests address rows 0 to 2 straight
    // away, so wait until all three are drawn.
    ASSERT_TRUE(presenter.WaitForLatest(
        user.ReadControl(desktop, window->GetId(), HVXUi::kListWindowListId)->id,
        [](const UiKit::WindowSnapshot& shown) { return shown.rowCount == 3; }, kWait));
  }
  void OnWindowThread(const std::function<void()>& run) { ASSERT_TRUE(thread->probe->RunOnItsThread(run)); }
  // Selects the display rows (and nothing else) and presses Download Selected; returns at once.
  void DownloadRows(const std::vector<int>& rows) {
    OnWindowThread([&] {
      auto& list = window->GetList();
      for (int row = 0; row < list.GetItemCount(); ++row) {
        // Called for each row with true or false, so a selection left by an earlier command is
        // cleared as well.
        list.SetSelected(row, std::find(rows.begin(), rows.end(), row) != rows.end());
      }
    });
    ASSERT_TRUE(user.Click(desktop, window->GetId(), HVXUi::kListWindowActionId));
  }
  // Queues the answer for the folder chooser, so it comes before the DownloadRows whose command
  // asks for it.
  void ChooseTarget() { user.QueueChoice(Target().wstring()); }
  fs::path Target() const { return temp.path() / "target"; }
  // The name a version's copy carries.
  std::string VersionName(int index) const {
    // Computed and not spelled out, because the stamp is in local time and only the list test
    // fixes the time zone. It holds for windows opened with the default file name.
    return Common::ToFileNameBytes(
        AppendTimestampToFileName(kFileName, extension->versions.versions[static_cast<std::size_t>(index)].modifyTime));
  }
  std::string Content(int index) const {
    return VersionsExtension::ContentOf(extension->versions.versions[static_cast<std::size_t>(index)].modifyTime);
  }
  // The shown top-level window of class W once it shows, else null.
  template <class W>
  std::shared_ptr<UiKit::Window> WaitForShown() {
    // Searched by class because the dialogs are created by the window's own commands and the test
    // has no pointer to them. It stays null when the wait runs out, so callers assert on the
    // result.
    std::shared_ptr<UiKit::Window> shown;
    TestSupport::Eventually(
        [&] {
          for (const auto& top : desktop.TopLevelWindows()) {
            if (dynamic_cast<W*>(top.get()) != nullptr && top->ReadSnapshot()->visible) {
              shown = top;
              return true;
            }
          }
          return false;
        },
        kWait);
    return shown;
  }
  // The cell as the window fills it for the list, by data row.
  std::wstring Cell(int dataRow, int column) {
    ManagerUi::ListCellInfo cell;
    cell.item = dataRow;
    cell.subItem = column;
    // The message carries the address of a local variable. Send returns after the window has
    // filled it in; a posted message could arrive when the cell is already gone.
    window->Send({ManagerUi::kListCellInfoMessage, HVXUi::kListWindowListId, reinterpret_cast<std::intptr_t>(&cell)});
    return cell.text;
  }
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  // The window takes input again: its download command has ended. Its state as it is now: the snapshot of
  // its disabling may not be taken yet.
  void WaitForCommandEnd() {
    // Called after WaitForEnded, whose count goes up while the transfer is only just leaving Run.
    // The command still has to keep or drop the partial file, so the folder may change until the
    // window is enabled again.
    Settle();
    ASSERT_TRUE(presenter.WaitForCurrent(
        window->GetId(), [](const UiKit::WindowSnapshot& shown) { return shown.enabled; }, kWait));
    Settle();
  }

  // A leading dash, a colon and a backslash (one, escaped) are ordinary characters in a file name
  // on this platform and have to survive into the local copy.
  static constexpr const wchar_t* kFileName = L"-odd:name\\.txt";
  // First of the members, so destroyed last: TMPDIR, the manager and the files of a running window
  // all lie in this folder. The thread and the window come at the end for the same reason, to go
  // before what they use.
  TestSupport::TempFolder temp;
  TestSupport::ScopedEnv tmpdir{"TMPDIR", (temp.path() / "tmp").string()};
  HVXUiTesting::FakeManager manager{temp.path()};
  UiKitTesting::RecordingLauncher launcher;
  const std::shared_ptr<VersionsExtension> extension = std::make_shared<VersionsExtension>();
  std::shared_ptr<ProbedVersionsThread> thread;
  std::shared_ptr<HVXUi::CHVXDlgBaseList> window;
};

// ---- the list ----

TEST_F(FileVersionsWindowTest, EachVersionIsListedUnderTheFileNameWithItsLocalTimeStampInTheServicesOrder) {
  // The expected names below are literal local times, so the zone has to be fixed; tzset makes the
  // C library take it over.
  TestSupport::ScopedEnv utc("TZ", "UTC");
  ::tzset();
  struct Case {
    std::wstring fileName;
    std::wstring firstName;  // the name of the version of 2014-03-29 19:13:30.250
  };
  // The stamp goes before the last dot, so "archive.tar.gz" keeps only ".gz" behind it, and a name
  // without a dot gets it at the end. The 250000 microseconds of the first version appear as the
  // milliseconds "250".
  const std::vector<Case> cases = {
      {L"-odd:name\\.txt", L"-odd:name\\-2014-03-29-19-13-30-250.txt"},
      {L"archive.tar.gz", L"archive.tar-2014-03-29-19-13-30-250.gz"},
      {L"README", L"README-2014-03-29-19-13-30-250"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(Common::ToUtf8(item.fileName));
    Open(item.fileName);
    EXPECT_EQ(user.Read(desktop, window->GetId())->text, L"HVX Dazozuvi - Versions for Team/" + item.fileName);
    EXPECT_EQ(Cell(0, 0), item.firstName);
    EXPECT_NE(Cell(1, 0), Cell(0, 0)) << "two versions of one file never share a name";
    // The size appears in full digits; passed through 32 signed bits it would not come out as this
    // number.
    EXPECT_EQ(Cell(1, 1), L"3000000000");
    EXPECT_EQ(Cell(1, 2), FormatLocalDateTime(extension->versions.versions[1].modifyTime));
    EXPECT_EQ(Cell(2, 3), L"Cy");
    thread->Post({HVXUi::kQuit, 0, 0});
    ASSERT_TRUE(thread->WaitForEnd(kWait));
    // Both are cleared for the next Open, which waits for `window` to become set.
    thread.reset();
    window.reset();
  }
  ::tzset();
}

// ---- Open ----

TEST_F(FileVersionsWindowTest, OpeningAVersionTwiceDownloadsItOnceIntoAReadOnlyCopyThatTheLauncherOpens) {
  Open();
  for (int time = 0; time < 2; ++time) {
    ASSERT_TRUE(user.DoubleClickCell(desktop, window->GetId(), HVXUi::kListWindowListId, 1, 0, 5));
    // Lets the first open finish, so that the second finds the copy in place. The checks below
    // expect one download but two launches.
    Settle();
  }
  EXPECT_EQ(extension->Downloads(), std::vector<std::wstring>{L"open 2015-01-02 03:04:05"});
  // The filespace and the service's folder become levels of the local path, so files of the same
  // name from different folders do not meet in one place.
  const fs::path copy = fs::path(Common::ToFileNameBytes(GetTempFolder())) / "fs-3" / "Plans" / VersionName(1);
  const auto opened = launcher.Opens();
  ASSERT_EQ(opened.size(), 2u);
  for (const auto& open : opened) {
    EXPECT_EQ(open.kind, UiKitTesting::RecordingLauncher::Opened::Kind::kPath);
    EXPECT_EQ(fs::path(open.target), copy);
  }
  EXPECT_EQ(ReadAll(copy), Content(1));
  EXPECT_EQ(
      fs::status(copy).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
      fs::perms::none);
  EXPECT_EQ(FolderFiles(copy.parent_path()).size(), 1u) << "no partial file is left beside the copy";
  EXPECT_TRUE(user.Boxes().empty());
}

TEST_F(FileVersionsWindowTest, EnterOpensTheFocusedVersionAndTheMenuOffersOpenOnlyForOneRow) {
  Open();
  OnWindowThread([&] {
    window->GetList().SetSelected(0, true);
    window->GetList().SetSelected(2, true);
  });
  // Queued before the message that brings the menu up, which takes its answer from the queue. The
  // list of downloads further down shows that this pick opened nothing.
  user.QueueMenuPick(0);
  window->Post(
      {UiKit::kContextMenuMessage, static_cast<std::uintptr_t>(window->GetId()), UiKit::MakePointParam(30, 30)});
  Settle();
  ASSERT_EQ(user.Menus().size(), 1u);
  const auto& items = user.Menus()[0]->GetItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, CHVXDlgFileVersions::kCommandOpen);
  EXPECT_TRUE(items[0].grayed) << "Open takes one row";
  EXPECT_FALSE(items[1].grayed);

  // Two rows were selected above, yet the checks below expect exactly one download, that of row 2:
  // Enter goes by the focus.
  OnWindowThread([&] { window->GetList().SetFocusedRow(2); });
  ASSERT_TRUE(user.PressEnter(desktop, window->GetId()));
  Settle();
  EXPECT_EQ(extension->Downloads(), std::vector<std::wstring>{L"open 2016-07-08 09:10:11"});
  EXPECT_EQ(launcher.Opens().size(), 1u);
  EXPECT_TRUE(thread->GetDialog()) << "Enter opens, it does not close the window";
}

// ---- Download Selected ----

TEST_F(FileVersionsWindowTest, DownloadingThreeVersionsIntoAFolderHoldingSomeAsksPerExistingFileAsAnswered) {
  struct Case {
    const char* name;
    std::vector<int> existing;  // versions whose copy the folder holds ("old")
    int answer;                 // to the first question
    int questions;
    int downloads;
    std::vector<std::string> contents;  // of versions 0, 1, 2 afterwards ("" none)
  };
  // In the third row versions 1 and 2 both exist, but the answer about 1 also covers 2, giving one
  // question and three downloads. In the last row version 0 is already copied when the question
  // about 1 is cancelled, so it alone was downloaded.
  const std::vector<Case> cases = {
      {"No skips the second and copies the third", {1}, HVXUi::kSkip, 1, 2, {"0", "old", "2"}},
      {"Yes replaces the second", {1}, HVXUi::kReplace, 1, 3, {"0", "1", "2"}},
      {"Yes to all replaces every later one unasked", {1, 2}, HVXUi::kReplaceAll, 1, 3, {"0", "1", "2"}},
      {"Cancel stops before the third", {1}, HVXUi::kCancelJob, 1, 1, {"0", "old", ""}},
  };
  Open();
  // A running total, as the extension's counter is not reset: the rounds wait for 2, 5, 8 and 9
  // ended downloads.
  int downloads = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    fs::remove_all(Target());
    fs::create_directories(Target());
    for (const int index : item.existing) {
      std::ofstream(Target() / VersionName(index)) << "old";
    }
    ChooseTarget();
    DownloadRows({0, 1, 2});
    int questions = 0;
    for (; questions < item.questions; ++questions) {
      const auto question = WaitForShown<HVXUi::CHVXDlgFileExists>();
      ASSERT_TRUE(question);
      EXPECT_EQ(user.ReadControl(desktop, question->GetId(), HVXUi::CHVXDlgFileExists::kHeaderId)->text,
                L"Folder already contains the file '" + Common::FromFileNameBytes(VersionName(1)) + L"'.");
      ASSERT_TRUE(user.Click(desktop, question->GetId(), item.answer));
    }
    downloads += item.downloads;
    ASSERT_TRUE(extension->WaitForEnded(downloads));
    WaitForCommandEnd();
    std::map<std::string, std::string> expected;
    for (int index = 0; index < 3; ++index) {
      const std::string& want = item.contents[static_cast<std::size_t>(index)];
      if (!want.empty()) {
        // Just "old" and the empty string have a meaning of their own; for other entries the file
        // must hold the content of the version at that index.
        expected[VersionName(index)] = want == "old" ? "old" : Content(index);
      }
    }
    EXPECT_EQ(FolderFiles(Target()), expected) << "only finished downloads, under their final names";
    EXPECT_TRUE(user.Boxes().empty());
    EXPECT_EQ(CHVXDlgFileVersions::GetLastDownloadFolder(), Target().wstring() + L"/");
  }
  // The next command of any versions window starts in the folder last chosen.
  user.QueueChoice(std::nullopt);
  DownloadRows({0});
  Settle();
  // An assertion that stops the test, because back() on an empty list is undefined.
  ASSERT_FALSE(user.Choosers().empty());
  EXPECT_EQ(user.Choosers().back()->GetFolder(), Target().wstring() + L"/");
}

TEST_F(FileVersionsWindowTest, ACancelledOrFailedDownloadLeavesNothingUnderItsNameAndKeepsTheFileItWasToReplace) {
  Open();
  int downloads = 0;
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "failed");
    fs::remove_all(Target());
    fs::create_directories(Target());
    // Version 1 has a file to replace and version 2 has none, so one round covers both the kept
    // file and the name that must not appear.
    std::ofstream(Target() / VersionName(1)) << "old";
    extension->HoldDownloads();
    // The cancelled round is set to complete, so that nothing but the cancel can end its downloads
    // early.
    extension->SetOutcome(cancel ? VersionsExtension::Outcome::kComplete : VersionsExtension::Outcome::kFailHalfway);
    ChooseTarget();
    DownloadRows({1, 2});
    const auto question = WaitForShown<HVXUi::CHVXDlgFileExists>();
    ASSERT_TRUE(question);
    ASSERT_TRUE(user.Click(desktop, question->GetId(), HVXUi::kReplace));
    // `downloads` is the total before this round, 0 and then 2, so this waits for the first or the
    // third half-written download.
    ASSERT_TRUE(extension->WaitForHalfWritten(downloads + 1));
    // Half of the new version is written, beside the file it is to replace, which is still whole.
    auto files = FolderFiles(Target());
    // The old file and one partial file: version 2 has not started while version 1 is held.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files[VersionName(1)], "old");
    if (cancel) {
      for (int version = 1; version <= 2; ++version) {
        // Cancelling version 1 does not stop the command. Version 2 starts, is held halfway in its
        // turn and needs a cancel of its own.
        ASSERT_TRUE(extension->WaitForHalfWritten(downloads + version));
        const auto progress = WaitForShown<HVXUi::CHVXDlgTotalProgress>();
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->ReadSnapshot()->text, L"Downloading");
        ASSERT_TRUE(user.Click(desktop, progress->GetId(), UiKit::kResultCancel));
      }
    } else {
      // One answer for each failing version, queued before the release so that the message boxes
      // find them waiting.
      user.QueueAnswer(UiKit::kResultOk);
      user.QueueAnswer(UiKit::kResultOk);
      extension->ReleaseDownloads();
    }
    downloads += 2;
    ASSERT_TRUE(extension->WaitForEnded(downloads));
    WaitForCommandEnd();
    // The cancelled round keeps its hold up to here, so its downloads could end by the abort
    // alone. After the failed round this changes nothing.
    extension->ReleaseDownloads();
    const std::map<std::string, std::string> expected{{VersionName(1), "old"}};
    EXPECT_EQ(FolderFiles(Target()), expected);
    EXPECT_EQ(user.Boxes().size(), cancel ? 0u : 2u) << "a failure is told once per version, a cancel not at all";
  }
}

TEST_F(FileVersionsWindowTest, AVersionDownloadIsListedAmongTheManagersTransfersWhileItRunsWithItsTargetAndSize) {
  Open();
  extension->HoldDownloads();
  ChooseTarget();
  DownloadRows({1});
  // With the transfer stopped halfway, the list of running transfers can be read without a race
  // against its end.
  ASSERT_TRUE(extension->WaitForHalfWritten(1));
  const std::string target = (Target() / VersionName(1)).string();
  const auto running = extension->observer->GetStats();
  ASSERT_EQ(running.size(), 1u);
  const auto& listed = TransferRecorder::Transfer(running[0].information);
  EXPECT_EQ(Common::ToUtf8(listed.path), target);
  // The size from the version's record, not the 30 bytes that the stub writes.
  EXPECT_EQ(listed.size, 3000000000LL);
  extension->ReleaseDownloads();
  ASSERT_TRUE(extension->WaitForEnded(1));
  WaitForCommandEnd();
  EXPECT_TRUE(extension->observer->GetStats().empty());
  EXPECT_EQ(extension->transfers->Events(),
            (std::vector<std::string>{"begin " + target + " 3000000000", "success " + target}));
  EXPECT_EQ(FolderFiles(Target()), (std::map<std::string, std::string>{{VersionName(1), Content(1)}}));
}

TEST_F(FileVersionsWindowTest, QuittingTheWindowsThreadMidDownloadEndsTheTransferBeforeItsPartialFileGoes) {
  Open();
  extension->HoldDownloads();
  ChooseTarget();
  DownloadRows({0, 1});
  ASSERT_TRUE(extension->WaitForHalfWritten(1));
  ASSERT_TRUE(WaitForShown<HVXUi::CHVXDlgTotalProgress>());
  EXPECT_EQ(FolderFiles(Target()).size(), 1u) << "the partial file";

  // The window's close or the manager's end quits the thread while the progress dialog runs.
  thread->Post({HVXUi::kQuit, 0, 0});
  // The hold is still on, so the thread can end in time only if it aborts the transfer itself.
  ASSERT_TRUE(thread->WaitForEnd(kWait));
  // Read without waiting: a transfer that outlived the window's thread would not be counted yet.
  EXPECT_EQ(extension->Ended(), 1) << "the transfer had ended when the thread did";
  EXPECT_TRUE(FolderFiles(Target()).empty()) << "neither a partial nor a final file";
  EXPECT_EQ(extension->Downloads().size(), 1u) << "no further version starts";
  EXPECT_TRUE(extension->observer->GetStats().empty());
  const std::string target = (Target() / VersionName(0)).string();
  // An aborted transfer is reported with "end", a finished one with "success"; 20 is the size in
  // version 0's record.
  EXPECT_EQ(extension->transfers->Events(), (std::vector<std::string>{"begin " + target + " 20", "end " + target}));

  // Nothing of the download writes later.
  extension->ReleaseDownloads();
  Settle();
  EXPECT_TRUE(FolderFiles(Target()).empty());
  EXPECT_EQ(extension->Ended(), 1);
  // Cleared so that the fixture's destructor does not post another quit to the ended thread.
  thread.reset();
  window.reset();
}

TEST_F(FileVersionsWindowTest, AFileNameThatIsNoSingleComponentNeverBecomesALocalPath) {
  for (const std::wstring name : {L"../escape", L"a/b", L"..", L"."}) {
    SCOPED_TRACE(Common::ToUtf8(name));
    Open(name);
    // The boxes add up over the names, so each round counts from here: one for the refused open
    // and one for the refused download.
    const std::size_t before = user.Boxes().size();
    user.QueueAnswer(UiKit::kResultOk);
    ASSERT_TRUE(user.DoubleClickCell(desktop, window->GetId(), HVXUi::kListWindowListId, 0, 0, 5));
    Settle();
    user.QueueAnswer(UiKit::kResultOk);
    ChooseTarget();
    DownloadRows({0});
    Settle();
    // The name is refused before any request goes out, for both commands.
    EXPECT_TRUE(extension->Downloads().empty());
    EXPECT_TRUE(launcher.Opens().empty());
    EXPECT_TRUE(FolderFiles(Target()).empty());
    EXPECT_FALSE(fs::exists(temp.path() / "escape"));
    EXPECT_FALSE(fs::exists(temp.path() / "tmp" / "escape"));
    const auto boxes = user.Boxes();
    ASSERT_EQ(boxes.size(), before + 2);
    for (std::size_t box = before; box < boxes.size(); ++box) {
      EXPECT_EQ(boxes[box]->GetText().rfind(L"File or folder name contains invalid symbols", 0), 0u);
    }
    thread->Post({HVXUi::kQuit, 0, 0});
    ASSERT_TRUE(thread->WaitForEnd(kWait));
    thread.reset();
    window.reset();
  }
}

TEST(PartialFileTest, OnlyACommittedFileTakesTheFinalNameAndAnExistingOneStaysWithoutReplace) {
  TestSupport::TempFolder folder;
  const std::wstring target = (folder.path() / "-x:y\\z.bin").wstring();
  std::ofstream(folder.path() / "-x:y\\z.bin") << "old";
  {
    HVXUi::PartialFile partial(target);
    partial.GetFile().Write("new", 3);
    // The new bytes lie in a second file beside the old one until the commit.
    EXPECT_EQ(FolderFiles(folder.path()).size(), 2u);
    // Without permission to replace, the commit throws because the name is taken. The end of the
    // scope then removes the partial file, and the old one is untouched.
    EXPECT_THROW(partial.Commit(false), Common::ExFileUtils);
  }
  EXPECT_EQ(FolderFiles(folder.path()), (std::map<std::string, std::string>{{"-x:y\\z.bin", "old"}}));
  {
    HVXUi::PartialFile partial(target);
    partial.GetFile().Write("new", 3);
    partial.Commit(true);
  }
  EXPECT_EQ(FolderFiles(folder.path()), (std::map<std::string, std::string>{{"-x:y\\z.bin", "new"}}));
  { HVXUi::PartialFile dropped(target); }
  // The last object was dropped without a commit, so it left no partial file behind and the
  // committed one stayed.
  EXPECT_EQ(FolderFiles(folder.path()).size(), 1u);
}

}  // namespace
}  // namespace ManagerUiTests
