/*
 * Decides the edition by looking for the service program beside the running module and keeps the
 * first answer. A test override, held in an atomic, is looked at before the kept answer on each
 * call, so it works before and after that first decision and does not change it.
 */
#include "ipc/Edition.h"

#include <atomic>

#include "platform/Module.h"

namespace {

constexpr wchar_t kServiceProgramName[] = L"quillonsvc.exe";

enum EditionOverride : int { kNoOverride = 0, kOverrideDesktop = 1, kOverrideServer = 2 };
std::atomic<int> g_editionOverride{kNoOverride};

}  // namespace

std::wstring GetModulePath() { return Platform::GetModuleFileName(); }

bool IsQuillonEditionModule(const std::wstring& modulePath) {
  std::wstring::size_type slash = modulePath.rfind(L'/');
  if (slash == std::wstring::npos) {
    return false;
  }
  // The slash is kept: "/opt/a/lib.so" leads to "/opt/a/quillonsvc.exe".
  return Platform::IsRegularFile(modulePath.substr(0, slash + 1) + kServiceProgramName);
}

bool IsQuillonEdition() {
  int forced = g_editionOverride.load(std::memory_order_acquire);
  if (forced != kNoOverride) {
    return forced == kOverrideServer;
  }
  // A function-local static is initialised exactly once even when first calls race.
  static const bool server = [] {
    try {
      return IsQuillonEditionModule(GetModulePath());
    } catch (...) {
      return false;
    }
  }();
  return server;
}

// The exchange yields the outer guard's value, which the destructor puts back.
ScopedQuillonEditionForTest::ScopedQuillonEditionForTest(bool server)
    : m_previous(g_editionOverride.exchange(server ? kOverrideServer : kOverrideDesktop)) {}

ScopedQuillonEditionForTest::~ScopedQuillonEditionForTest() { g_editionOverride.store(m_previous); }
