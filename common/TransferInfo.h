#pragma once
// What a client operation attaches to an observed transfer: the kind (chosen by the operation that starts
// it, for example a file transfer or an access check), the local or remote path(s) and the size.

#include <cstdint>
#include <string>

namespace HVXClient {

struct TransferInfo {
  TransferInfo() = default;
  TransferInfo(int kind_, std::wstring path_, std::wstring path2_, std::int64_t size_)
      : kind(kind_), path(std::move(path_)), path2(std::move(path2_)), size(size_) {}
  // One path: it fills both path members.
  TransferInfo(int kind_, const std::wstring& path_, std::int64_t size_)
      : kind(kind_), path(path_), path2(path_), size(size_) {}

  friend bool operator==(const TransferInfo&, const TransferInfo&) = default;

  std::int32_t kind = 0;
  std::wstring path;
  std::wstring path2;
  std::int64_t size = 0;
};

}  // namespace HVXClient
