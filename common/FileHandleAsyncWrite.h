#pragma once
// The asynchronous writer of an open file (File::CreateAsyncWrite): writes at offset 0 and onwards, and can
// empty the file to start again.

#include <cstdint>
#include <memory>
#include <string>

#include "common/AsyncIo.h"
#include "common/FileImpl.h"

namespace Common {

// Every operation of AsyncWrite goes to an inner SysHandleAsyncWrite on the file's descriptor; the
// completion names that inner writer. The file must outlive this object. Threads as in common/AsyncIo.h.
class FileImpl::FileHandleAsyncWrite final : public ResettableAsyncWrite {
 public:
  explicit FileHandleAsyncWrite(FileImpl& file);

  bool Begin(const std::shared_ptr<Completion>& completion) override { return m_inner->Begin(completion); }
  void End() override { m_inner->End(); }
  void Abort() noexcept override { m_inner->Abort(); }
  std::uint32_t GetId() const override { return m_inner->GetId(); }
  Progress GetProgress() const override { return m_inner->GetProgress(); }
  std::wstring GetDescription() const override { return m_inner->GetDescription(); }
  void SetBuffer(const void* buffer, std::uint32_t size) override { m_inner->SetBuffer(buffer, size); }
  std::int64_t GetOffset() const override { return m_inner->GetOffset(); }

  // Recreates the file: closes it, deletes it when it exists and opens it again with its path and flags
  // (so a file created always is empty again); the next write goes to offset 0. A write still pending is
  // aborted and its completion awaited first. A failure of the reopen throws ExFile(Open) and leaves a
  // writer whose runs fail with error 6; a failure of the delete throws ExFileUtils(DeleteFile).
  void Reset() override;

 private:
  FileImpl& m_file;
  std::shared_ptr<SysHandleAsyncWrite> m_inner;
};

}  // namespace Common
