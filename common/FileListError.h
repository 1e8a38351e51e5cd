#pragma once
// The failure of a folder listing: of a FileList (FileList.h), and of a folder that a tree operation of
// FileUtils.h had to list.

#include <string>

#include "common/Exception.h"
#include "platform/Types.h"

namespace Common {

class ExFileList final : public ExceptionImpl<ExFileList, ExSystemError> {
 public:
  enum Operation {
    FindFailed = 0,    // with the folder and the Win32 error
    NextAtTheEnd = 1,  // Next on a finished list: error 0, empty path
  };

  ExFileList(int operation, std::wstring path, DWORD error, int systemErrno = 0)
      : ExceptionImpl(error, systemErrno), m_operation(operation), m_path(std::move(path)) {}

  int GetOperation() const { return m_operation; }
  const std::wstring& GetPath() const { return m_path; }
  const char* what() const noexcept override { return "ExFileList"; }

 private:
  int m_operation;
  std::wstring m_path;
};

}  // namespace Common
