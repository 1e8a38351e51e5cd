/*
 * Builds the texts of three modal questions and turns button clicks into the ids their dialogs end
 * with. For the two replace questions, a setter first formats strings from the application's
 * string table into members, and OnInitDialog later copies those members into the controls, so the
 * setter has to run before the dialog opens. Window messages reach each WindowProc first; what it
 * does not handle goes on to the UiKit::Dialog base. The logoff question holds no text of its own,
 * but calls back to its owner when its link is clicked.
 */
#include "manager/ui/ConfirmDialogs.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>
#include <chrono>
#include <filesystem>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "ui/kit/Icons.h"

namespace HVXUi {

namespace {

// The two "exists" strings take a name as their argument; 1036 takes a size and then a time, and
// serves both the existing and the new file.
enum : unsigned {
  kStrFileExists = 1035,
  kStrFileData = 1036,
  kStrFolderExists = 1037,
};

// A control id the dialog does not have is skipped silently.
void SetControlText(UiKit::Window& dialog, int controlId, const std::wstring& text) {
  if (const std::shared_ptr<UiKit::Window> control = dialog.GetChild(controlId)) {
    control->SetText(text);
  }
}

// The replace questions' buttons end them with their own ids; Cancel, Escape and the close box with 2.
bool EndsWithItsButton(UiKit::Dialog& dialog, const UiKit::Message& message) {
  if (message.message != UiKit::kCommandMessage) {
    return false;
  }
  const int id = UiKit::CommandId(message.wParam);
  // Id 2 is not in this list, so a cancel returns false here and is left to the base class.
  if (id == kReplace || id == kReplaceAll || id == kSkip) {
    dialog.EndDialog(id);
    return true;
  }
  return false;
}

void ShowInFront(UiKit::Dialog& dialog) {
  dialog.Show(true);
  dialog.Activate();
}

}  // namespace

// ---- file exists ----

CHVXDlgFileExists::CHVXDlgFileExists() : UiKit::Dialog(1009, L"Dialog") {}

std::wstring CHVXDlgFileExists::DescribeFile(std::int64_t size, const Common::DateTime& time) {
  // The table's own text is the format; the size and the time text are only its arguments.
  return (boost::wformat(LoadAppString(kStrFileData)) % size % FormatLocalDateTime(time)).str();
}

// Uses the error_code overloads, so a missing or unreadable file gives a description with size 0
// instead of a filesystem exception.
std::wstring CHVXDlgFileExists::DescribeLocalFile(const std::wstring& path) {
  std::error_code error;
  const std::filesystem::path file(Common::ToFileNameBytes(path));
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // Has to be tested before the size is used: on failure file_size returns the largest uintmax_t,
  // which the cast below would turn into -1.
  if (error) {
    return DescribeFile(0, Common::DateTime());
  }
  // The file can disappear between the two queries; the size already read is then dropped too, so
  // size and time are both real or both zero.
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(file, error);
  if (error) {
    return DescribeFile(0, Common::DateTime());
  }
  // The epoch of file_clock depends on the library, so the time is first moved to the system
  // clock, which counts from 1970. A file written 1.5 seconds after that epoch gives 1500000
  // microseconds, and so 00:00:01.5 on 1 January 1970 UTC.
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  const boost::posix_time::ptime utc =
      boost::posix_time::from_time_t(0) + boost::posix_time::microseconds(since.count());
  return DescribeFile(static_cast<std::int64_t>(size), Common::DateTimeFromPtime(utc));
}

void CHVXDlgFileExists::SetUploadConflict(const std::wstring& remoteName, std::int64_t remoteSize,
                                          const Common::DateTime& remoteTime, const std::wstring& localPath) {
  m_header = FormatAppString(kStrFileExists, {remoteName});
  m_existing = DescribeFile(remoteSize, remoteTime);
  m_new = DescribeLocalFile(localPath);
}

void CHVXDlgFileExists::SetCopyConflict(const std::wstring& destinationName, std::int64_t destinationSize,
                                        const Common::DateTime& destinationTime, std::int64_t sourceSize,
                                        const Common::DateTime& sourceTime) {
  m_header = FormatAppString(kStrFileExists, {destinationName});
  m_existing = DescribeFile(destinationSize, destinationTime);
  m_new = DescribeFile(sourceSize, sourceTime);
}

// The roles are the reverse of an upload: the local file is the existing one and the downloaded
// version the new one. The header's name is built from fileName and versionTime, not from
// localPath, so the caller must pass a path that matches it.
void CHVXDlgFileExists::SetVersionDownloadConflict(const std::wstring& fileName, std::int64_t versionSize,
                                                   const Common::DateTime& versionTime, const std::wstring& localPath) {
  m_header = FormatAppString(kStrFileExists, {AppendTimestampToFileName(fileName, versionTime)});
  m_existing = DescribeLocalFile(localPath);
  m_new = DescribeFile(versionSize, versionTime);
}

bool CHVXDlgFileExists::OnInitDialog() {
  UiKit::Dialog::OnInitDialog();
  SetIcon(GetApplicationIconId());
  // Texts are copied once, so a setter called after this point changes the getters' results but
  // not the open dialog.
  SetControlText(*this, kHeaderId, m_header);
  SetControlText(*this, kExistingId, m_existing);
  SetControlText(*this, kNewId, m_new);
  ShowInFront(*this);
  return true;
}

// Once the dialog has been ended the message counts as handled, and the base class does not see
// it.
std::intptr_t CHVXDlgFileExists::WindowProc(const UiKit::Message& message) {
  return EndsWithItsButton(*this, message) ? 0 : UiKit::Dialog::WindowProc(message);
}

// ---- folder exists ----

CHVXDlgFolderExists::CHVXDlgFolderExists() : UiKit::Dialog(1010, L"Dialog") {}

void CHVXDlgFolderExists::SetFolderName(const std::wstring& name) {
  m_header = FormatAppString(kStrFolderExists, {name});
}

bool CHVXDlgFolderExists::OnInitDialog() {
  UiKit::Dialog::OnInitDialog();
  SetIcon(GetApplicationIconId());
  SetControlText(*this, kHeaderId, m_header);
  ShowInFront(*this);
  return true;
}

std::intptr_t CHVXDlgFolderExists::WindowProc(const UiKit::Message& message) {
  return EndsWithItsButton(*this, message) ? 0 : UiKit::Dialog::WindowProc(message);
}

// ---- transfers at logoff ----

CHVXDlgTransferExists::CHVXDlgTransferExists(std::function<void()> showStatus)
    : UiKit::Dialog(1048, L"Dialog"), m_showStatus(std::move(showStatus)) {}

bool CHVXDlgTransferExists::OnInitDialog() {
  const bool result = UiKit::Dialog::OnInitDialog();
  if (const std::shared_ptr<UiKit::Window> icon = GetChild(kIconId)) {
    icon->SetIcon(UiKit::kSystemWarningIcon);
  }
  return result;
}

std::intptr_t CHVXDlgTransferExists::WindowProc(const UiKit::Message& message) {
  if (message.message == UiKit::kCommandMessage) {
    const int id = UiKit::CommandId(message.wParam);
    // kReplaceAll is left out, as this question has no such answer; other ids fall through to the
    // base class.
    if (id == kReplace || id == kSkip) {  // "Yes" and "No"
      EndDialog(id);
      return 0;
    }
  }
  // lParam is read as a pointer below, so a zero value must be ruled out first.
  if (message.message == UiKit::kNotifyMessage && message.lParam != 0) {
    const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
    if (notification.controlId == kLinkId && notification.code == UiKit::kNotifyClick) {
      // The status window comes up, and the question stays in front of it.
      if (m_showStatus) {
        m_showStatus();
      }
      // Must follow the callback, since a window shown there could otherwise end up covering the
      // question.
      ShowInFront(*this);
      return 0;
    }
  }
  return UiKit::Dialog::WindowProc(message);
}

}  // namespace HVXUi
