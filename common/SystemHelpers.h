#pragma once
// Small helpers around system objects: a guard that closes a descriptor, and the connection state.

#include "platform/FileSystem.h"

namespace Common {

// Owns one descriptor and closes it. Belongs to one thread at a time.
class HandleGuard {
 public:
  static constexpr int kInvalid = -1;

  HandleGuard() = default;
  explicit HandleGuard(int handle) : m_handle(handle) {}
  ~HandleGuard() { Close(); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;

  int Get() const { return m_handle; }
  bool IsValid() const { return m_handle != kInvalid; }

  void Close() {
    if (m_handle != kInvalid) Platform::CloseHandle(m_handle);
    m_handle = kInvalid;
  }
  // Closes the held descriptor and takes the new one.
  void Reset(int handle) {
    Close();
    m_handle = handle;
  }

 private:
  int m_handle = kInvalid;
};

// Whether the machine has a network connection (a non-loopback interface that is up with an address).
inline bool IsInternetConnected() { return Platform::IsInternetConnected(); }

}  // namespace Common
