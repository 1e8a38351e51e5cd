/*
 * Lends the GTK role to the calling thread for a scope's lifetime and keeps process-wide atomics
 * beside it, which can be read from other threads without a lock.
 */
#include "ui/gtk/GtkThread.h"

#include <atomic>

namespace UiGtk {

namespace {

const Platform::ThreadRole g_gtkThread;
std::atomic<bool> g_playing{false};
std::atomic<bool> g_everBound{false};
std::atomic<std::uint64_t> g_checks{0};

}  // namespace

const Platform::ThreadRole& GtkThread() { return g_gtkThread; }

GtkThreadScope::GtkThreadScope() : m_scope(g_gtkThread) {
  if constexpr (Platform::kThreadChecks) {
    // The exchange sets the flag and reads its old value in one step, so two threads arriving
    // together cannot both see false.
    if (g_playing.exchange(true)) {
      Platform::ThreadRuleBroken("one GTK thread at a time", __FILE__, __LINE__);
    }
  }
  g_everBound.store(true);
}

GtkThreadScope::~GtkThreadScope() { g_playing.store(false); }

bool WasGtkThreadBound() { return g_everBound.load(); }

std::uint64_t GtkThreadChecksForTest() { return g_checks.load(std::memory_order_relaxed); }

void Detail::CountGtkThreadCheck() { g_checks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace UiGtk
