#include "shell/explorer/PipeToComStream.h"

#include <exception>
#include <utility>

#include "ipc/AppStrings.h"
#include "shell/com/RequestLimits.h"
#include "shell/explorer/ErrorDisplay.h"

namespace Explorer {

namespace {
constexpr unsigned kStrErrorDownloadingFile = 2058;
}

Com::IStream* CPipeToCOMStream::Create(FileStreamConnection transfer) {
  return new CPipeToCOMStream(std::move(transfer));
}

Com::HRESULT CPipeToCOMStream::Read(void* buffer, Com::ULONG count, Com::ULONG* read) {
  if (read != nullptr) {
    *read = 0;
  }
  if (!m_transfer.request) {
    return Com::S_OK;  // ended: nothing more, and no pipe is touched again
  }
  try {
    const std::size_t got = count == 0 ? 0 : m_transfer.dataPipe->ReadUpTo(buffer, count);
    if (got != 0) {
      if (read != nullptr) {
        *read = static_cast<Com::ULONG>(got);
      }
      return Com::S_OK;
    }
    if (count == 0) {
      return Com::S_OK;  // asked for nothing: the data need not have ended
    }
    return Finish();
  } catch (const std::exception&) {
    // A broken pipe: the reader sees a failed read, nobody gets a box.
    return Com::E_FAIL;
  }
}

Com::HRESULT CPipeToCOMStream::Finish() {
  // The data have ended: the final answer follows at once, and is not waited for longer than a request.
  m_transfer.request->SetDeadline(CHVXPipeClient::Clock::now() + Com::kServiceLimit);
  const std::shared_ptr<CHVXRequestBase> answer = m_transfer.request->ReadResponse();
  m_transfer.pool->Release(m_transfer.request);
  if (const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get())) {
    ShowErrorText(nullptr, error->m_message);
    return Com::E_FAIL;
  }
  if (dynamic_cast<const CHVXResNoResult<PipeTag::GetFileMethod>*>(answer.get()) != nullptr) {
    return Com::S_OK;
  }
  ShowErrorText(nullptr, LoadAppString(kStrErrorDownloadingFile));
  return Com::E_FAIL;
}

Com::HRESULT CPipeToCOMStream::Stat(Com::STATSTG* stat, Com::DWORD flag) {
  if (flag != Com::STATFLAG_NONAME) {
    return Com::E_NOTIMPL;
  }
  if (stat == nullptr) {
    return Com::STG_E_INVALIDPOINTER;
  }
  *stat = Com::STATSTG{};
  stat->cbSize = static_cast<std::uint64_t>(m_transfer.size);
  return Com::S_OK;
}

}  // namespace Explorer
