#pragma once
// Base of a stream that is read once, from its start to its end: writing, seeking, cloning and the other
// operations of a storage stream answer E_NOTIMPL. The class gives Read and Stat.

#include <cstdint>

#include "shell/com/DataTransfer.h"
#include "shell/com/Unknown.h"

namespace Com {

template <class Derived>
class ReadOnceStream : public ComClass<Derived, IStream> {
 public:
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(std::int64_t, DWORD, std::uint64_t*) override { return E_NOTIMPL; }
  HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(std::uint64_t, std::uint64_t, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(std::uint64_t, std::uint64_t, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

}  // namespace Com
