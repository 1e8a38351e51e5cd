#pragma once
// The failure of the cache of files opened from the namespace extension: the key it was given, or the check,
// download or placing of a file.

#include <memory>
#include <string>

#include "common/Exception.h"

class ExSimpleSync final : public Common::ExceptionImpl<ExSimpleSync, Common::Exception> {
 public:
  enum Reason : int {
    kBadKey = 0,         // a filespace id is empty, or a path is empty or does not begin with "/"
    kNotFound = 1,       // the check found no file of that name at that path
    kCheckFailed = 2,    // the check's listing failed (nested)
    kTemporaryFile = 3,  // the temporary file of a download could not be made (nested)
    kDownload = 4,       // the download failed (nested)
    kPlacing = 5,        // the downloaded file could not be put into place (nested)
  };

  ExSimpleSync(int reason, std::wstring filespaceId, std::wstring path,
               std::shared_ptr<const Common::Exception> nested = nullptr)
      : m_reason(reason), m_filespaceId(std::move(filespaceId)), m_path(std::move(path)), m_nested(std::move(nested)) {}

  int GetReason() const { return m_reason; }
  const std::wstring& GetFilespaceId() const { return m_filespaceId; }
  const std::wstring& GetPath() const { return m_path; }
  const Common::Exception* GetNested() const override { return m_nested.get(); }
  const char* what() const noexcept override { return "ExSimpleSync"; }

 private:
  int m_reason;
  std::wstring m_filespaceId;
  std::wstring m_path;
  std::shared_ptr<const Common::Exception> m_nested;
};
