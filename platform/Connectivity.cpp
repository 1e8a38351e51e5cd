#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/statfs.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/FileStatusPosix.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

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

// The network's state is asked of the system only when it can have changed: a netlink socket subscribed to
// the changes of links, addresses and routes holds a message once one came, and only then are the
// interfaces listed again.
class NetworkChanges {
 public:
  NetworkChanges() : m_socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
    if (!m_socket.IsValid()) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      m_socket.Reset();
    }
  }

  // Whether the interfaces may have changed since the last call (always, without a subscription). Takes the
  // messages that came.
  bool Changed() {
    if (!m_socket.IsValid()) return true;
    bool changed = false;
    char buffer[8192];
    for (;;) {
      const ssize_t length = ::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (length > 0) {
        changed = true;
      } else if (length < 0 && errno == EINTR) {
        continue;
      } else if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return changed;
      } else {
        // Messages were lost (ENOBUFS) or the socket fails: the answer is asked anew.
        return true;
      }
    }
  }

 private:
  UniqueFd m_socket;
};

// Whether a non-loopback interface is up with an address, as the system lists them now.
bool AskInterfaces() {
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

}  // namespace

bool Detail::IsFixedVolume(const std::string& bytes) {
  struct statfs info {};
  if (bytes.empty() || ::statfs(bytes.c_str(), &info) != 0) return false;
  return !IsNetworkFileSystem(static_cast<unsigned long>(info.f_type));
}

bool IsInternetConnected() {
  const int forced = g_connectedOverride.load();
  if (forced >= 0) return forced != 0;
  static std::mutex lock;
  static NetworkChanges changes;  // subscribed before the first listing, so no change after it is missed
  static std::optional<bool> connected;
  const std::lock_guard guard(lock);
  if (changes.Changed() || !connected) connected = AskInterfaces();
  return *connected;
}

ScopedInternetConnectedForTest::ScopedInternetConnectedForTest(bool connected)
    : m_previous(g_connectedOverride.exchange(connected ? 1 : 0)) {}

ScopedInternetConnectedForTest::~ScopedInternetConnectedForTest() { g_connectedOverride.store(m_previous); }

}  // namespace Platform
