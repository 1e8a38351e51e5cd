#pragma once
// The questions of the manager's transfers: whether a file or a folder that is already there is replaced
// (dialogs 1009 and 1010), and whether running transfers may be cancelled for a logoff (dialog 1048).
//
// The replace questions answer with ReplaceAnswer: kIdYes replaces this item, kIdYesToAll this one and
// every later conflict of the same kind in the job, kIdNo skips it, and kIdCancel (Cancel, Escape, the
// close box) cancels the whole job. The logoff question answers kIdYes to go on with the logoff and
// cancel the transfers; anything else refuses the logoff.
//
// Each runs modal on the caller's user-interface thread; its texts are set between making and DoModal.

#include <cstdint>
#include <functional>
#include <string>

#include "common/DateTime.h"
#include "ui/kit/Dialog.h"

namespace HVXUi {

// What a replace question's buttons give back, the button's own id.
enum ReplaceAnswer : int {
  kReplace = 6,
  kReplaceAll = 4,
  kSkip = 7,
  kCancelJob = 2,
};

// Dialog 1009: a file is already there.
class CHVXDlgFileExists final : public UiKit::Dialog {
 public:
  static constexpr int kHeaderId = 12291;
  static constexpr int kExistingId = 12302;
  static constexpr int kNewId = 12303;

  CHVXDlgFileExists();

  // An upload: the remote file (its name, size and modification time, UTC) and the local file to upload.
  void SetUploadConflict(const std::wstring& remoteName, std::int64_t remoteSize, const Common::DateTime& remoteTime,
                         const std::wstring& localPath);
  // A copy or move in the service: the file at the destination, and the source file.
  void SetCopyConflict(const std::wstring& destinationName, std::int64_t destinationSize,
                       const Common::DateTime& destinationTime, std::int64_t sourceSize,
                       const Common::DateTime& sourceTime);
  // A version downloaded next to a local file: the name the version is saved under carries its time.
  void SetVersionDownloadConflict(const std::wstring& fileName, std::int64_t versionSize,
                                  const Common::DateTime& versionTime, const std::wstring& localPath);

  const std::wstring& GetHeader() const { return m_header; }
  const std::wstring& GetExisting() const { return m_existing; }
  const std::wstring& GetNew() const { return m_new; }

  // String 1036 of a size and a UTC time (shown in local time).
  static std::wstring DescribeFile(std::int64_t size, const Common::DateTime& time);
  // The same of a local file's size and last write time; size 0 and the zero time when it cannot be read.
  static std::wstring DescribeLocalFile(const std::wstring& path);

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  std::wstring m_header;
  std::wstring m_existing;
  std::wstring m_new;
};

// Dialog 1010: a folder is already there.
class CHVXDlgFolderExists final : public UiKit::Dialog {
 public:
  static constexpr int kHeaderId = 12291;

  CHVXDlgFolderExists();
  void SetFolderName(const std::wstring& name);
  const std::wstring& GetHeader() const { return m_header; }

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  std::wstring m_header;
};

// Dialog 1048: transfers still run at a logoff. Its "transfers" link shows the transfer status window
// (`showStatus`) and keeps the question in front of it.
class CHVXDlgTransferExists final : public UiKit::Dialog {
 public:
  static constexpr int kLinkId = 1015;
  static constexpr int kIconId = 1016;

  explicit CHVXDlgTransferExists(std::function<void()> showStatus);

 protected:
  bool OnInitDialog() override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  const std::function<void()> m_showStatus;
};

}  // namespace HVXUi
