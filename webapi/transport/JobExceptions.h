#pragma once
// The failures of the client's composite jobs: the scan of local folders, the upload of local files and
// folders, and the copy or move of entries on the service. Each names the step that failed (its reason),
// the path concerned and, where another failure caused it, that failure (GetNested); copies share it.

#include <memory>
#include <string>

#include "common/Exception.h"

namespace HVXClient {

// A scan of local folders failed.
class ExDirectoryScanner final : public Common::ExceptionImpl<ExDirectoryScanner, Common::ExSystemError> {
 public:
  enum Reason : int {
    kScanFailed = 0,  // a system failure ended the scan: error 0, no path, nested = that failure
    kFileTime = 1,    // a file's time could not be converted: the system error, the file's path, no nested
  };

  ExDirectoryScanner(int reason, DWORD error, std::wstring path,
                     std::shared_ptr<const Common::Exception> nested = nullptr)
      : ExceptionImpl(error), m_reason(reason), m_path(std::move(path)), m_nested(std::move(nested)) {}

  int GetReason() const { return m_reason; }
  const std::wstring& GetPath() const { return m_path; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  const char* what() const noexcept override { return "ExDirectoryScanner"; }

 private:
  int m_reason;
  std::wstring m_path;
  std::shared_ptr<const Common::Exception> m_nested;
};

// An upload of local files and folders failed.
class ExUpload final : public Common::ExceptionImpl<ExUpload, Common::ExOperation> {
 public:
  enum Reason : int {
    kOther = 0,         // any other failure during the upload: no path, nested = it
    kScan = 1,          // the scan failed: no path, nested = the ExDirectoryScanner
    kFile = 2,          // a file could not be uploaded (or its access check refused): its local path
    kRemoteFolder = 3,  // a folder on the service could not be created: its remote path
    kDeleteLocal = 4,   // moving: a local file could not be deleted after its upload: its path, no nested
  };

  ExUpload(int reason, std::wstring path, std::shared_ptr<const Common::Exception> nested = nullptr)
      : m_reason(reason), m_path(std::move(path)), m_nested(std::move(nested)) {}

  int GetReason() const { return m_reason; }
  const std::wstring& GetPath() const { return m_path; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // "ExUpload: reason = " and the reason, then "; > " and the nested exception's text.
  const char* what() const noexcept override;

 private:
  int m_reason;
  std::wstring m_path;
  std::shared_ptr<const Common::Exception> m_nested;
  mutable std::string m_text;
};

// A copy or move of entries on the service failed.
class ExBatchCopyMove final : public Common::ExceptionImpl<ExBatchCopyMove, Common::ExOperation> {
 public:
  enum Reason : int {
    kListing = 0,        // listing a folder failed: the folder's path, nested = the failure
    kEntryNotFound = 1,  // the entry (or the requested version) is not there: folder path + name
    kEntryFailed = 2,    // an entry failed (copy): the entry, nested = the failure
    kMoveFailed = 3,     // an entry failed (move): the entry, nested = the failure
    kVersions = 4,       // reading the file's versions failed: the source entry, nested = the failure
  };

  // The path is kept as UTF-8.
  ExBatchCopyMove(int reason, const std::wstring& path, std::shared_ptr<const Common::Exception> nested = nullptr);

  int GetReason() const { return m_reason; }
  // UTF-8.
  const std::string& GetPath() const { return m_path; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  // "ExBatchCopyMove: reason = R; path = P", then "; > " and the nested exception's text.
  const char* what() const noexcept override;

 private:
  int m_reason;
  std::string m_path;
  std::shared_ptr<const Common::Exception> m_nested;
  mutable std::string m_text;
};

}  // namespace HVXClient
