#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/statfs.h>

#include <atomic>

#include "platform/FileStatusPosix.h"
#include "platform/FileSystem.h"

namespace Platform {
namespace {

// -1: ask the system; 0 or 1: the answer a test has set.
std::atomic<int> g_connectedOverride{-1};

// Magic numbers (statfs f_type) of network file systems.
bool IsNetworkFileSystem(unsigned long type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x73757245:  // CODA
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x47504653:  // GPFS
    case 0x00C36400:  // CEPH
      return true;
    default: return false;
  }
}

}  // namespace

bool Detail::IsFixedVolume(const std::string& bytes) {
  struct statfs info {};
  if (bytes.empty() || ::statfs(bytes.c_str(), &info) != 0) return false;
  return !IsNetworkFileSystem(static_cast<unsigned long>(info.f_type));
}

bool IsInternetConnected() {
  const int forced = g_connectedOverride.load();
  if (forced >= 0) return forced != 0;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (const struct ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    connected = (family == AF_INET || family == AF_INET6) && (entry->ifa_flags & IFF_UP) != 0 &&
                (entry->ifa_flags & IFF_LOOPBACK) == 0;
  }
  ::freeifaddrs(list);
  return connected;
}

ScopedInternetConnectedForTest::ScopedInternetConnectedForTest(bool connected)
    : m_previous(g_connectedOverride.exchange(connected ? 1 : 0)) {}

ScopedInternetConnectedForTest::~ScopedInternetConnectedForTest() { g_connectedOverride.store(m_previous); }

}  // namespace Platform
