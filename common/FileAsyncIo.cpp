#include "common/AsyncIo.h"
#include "common/File.h"
#include "common/FileHandleAsyncWrite.h"
#include "common/FileImpl.h"
#include "common/FileUtils.h"
#include "platform/SystemError.h"

namespace Common {
namespace {

// Names no descriptor: requests on it fail with error 6.
constexpr int kNoDescriptor = -1;

// Asks the file's current handle before each request: the file system behind it may refuse or hold it.
IssueAdmission AdmissionOf(FileImpl& file, bool write) {
  return [&file, write] {
    return file.IsOpen() ? file.GetHandle().AdmitOverlappedIo(write) : DWORD{Platform::kErrorInvalidHandle};
  };
}

}  // namespace

FileImpl::FileHandleAsyncWrite::FileHandleAsyncWrite(FileImpl& file)
    : m_file(file),
      m_inner(std::make_shared<SysHandleAsyncWrite>(file.GetHandle().NativeDescriptor(), 0, AdmissionOf(file, true))) {}

void FileImpl::FileHandleAsyncWrite::Reset() {
  // The old writer goes first: a pending write ends before its descriptor is closed.
  m_inner = std::make_shared<SysHandleAsyncWrite>(kNoDescriptor, 0);
  m_file.Close();
  // A named stream is emptied by its reopening; the path names the file that holds it, which stays.
  if (m_file.GetStream().empty() && FileUtils::Exists(m_file.GetPath(), false)) {
    FileUtils::DeleteFile(m_file.GetPath());
  }
  m_file.Open();
  m_inner = std::make_shared<SysHandleAsyncWrite>(m_file.GetHandle().NativeDescriptor(), 0, AdmissionOf(m_file, true));
}

std::shared_ptr<SysHandleAsyncRead> File::CreateAsyncRead(std::int64_t offset) {
  return std::make_shared<SysHandleAsyncRead>(m_impl->GetHandle().NativeDescriptor(), offset,
                                              AdmissionOf(*m_impl, false));
}

std::shared_ptr<ResettableAsyncWrite> File::CreateAsyncWrite() {
  return std::make_shared<FileImpl::FileHandleAsyncWrite>(*m_impl);
}

}  // namespace Common
