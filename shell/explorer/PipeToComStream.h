#pragma once
// A file's content as the shell reads it: a read-only, forward-only stream over the data pipe the manager
// opened for one transfer (CHVXClientManager::GetFileStream). The bytes go straight from the pipe into the
// reader's buffer; each Read fills it whole except at the end of the data. At the end the stream reads the
// transfer's final answer on the request connection and gives the connection back to the pool; the end is
// S_OK with 0 bytes, a failed transfer E_FAIL (the manager's text, or "Error downloading file" for an
// answer of another class, in an error box; a broken pipe shows nothing).
//
// Seeking, writing, cloning and the other operations of a storage stream are E_NOTIMPL: the content can be
// read once, from its start to its end. Stat answers only STATFLAG_NONAME, with the size the stream was
// made with.
//
// Threads: one reader at a time; AddRef and Release from any thread. A stream released before its end
// closes both pipes; the request connection is then never pooled again.

#include "shell/com/DataTransfer.h"
#include "shell/com/ReadOnceStream.h"
#include "shell/explorer/ClientManager.h"

namespace Explorer {

class CPipeToCOMStream final : public Com::ReadOnceStream<CPipeToCOMStream> {
 public:
  // Takes the transfer; the stream has one reference for the caller.
  static Com::IStream* Create(FileStreamConnection transfer);

  // `read` may be null: the bytes are read all the same.
  Com::HRESULT Read(void* buffer, Com::ULONG count, Com::ULONG* read) override;
  Com::HRESULT Stat(Com::STATSTG* stat, Com::DWORD flag) override;

 private:
  explicit CPipeToCOMStream(FileStreamConnection transfer) : m_transfer(std::move(transfer)) {}

  // Reads the final answer and gives the request connection back.
  Com::HRESULT Finish();

  FileStreamConnection m_transfer;  // its request connection is empty once the transfer has ended
};

}  // namespace Explorer
