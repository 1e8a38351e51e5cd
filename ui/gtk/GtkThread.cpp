#include "ui/gtk/GtkThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/ThreadName.h"

namespace UiGtk {

namespace {

std::mutex g_lock;
std::thread::id g_gtkThread;  // guarded by g_lock; constant once bound
std::atomic<bool> g_bound{false};
std::atomic<bool> g_everBound{false};
std::atomic<std::uint64_t> g_checks{0};

[[noreturn]] void Fail(const char* what, const char* where) {
  std::fprintf(stderr, "hvx: %s: %s on thread %s\n", what, where, Platform::GetCurrentThreadName().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void BindGtkThread() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_bound.load() && g_gtkThread != std::this_thread::get_id()) {
    Fail("GTK was started on another thread before", "BindGtkThread");
  }
  g_gtkThread = std::this_thread::get_id();
  g_bound.store(true, std::memory_order_release);
  g_everBound.store(true);
}

void UnbindGtkThread() {
  CheckGtkThread("UnbindGtkThread");
  std::lock_guard<std::mutex> lock(g_lock);
  g_gtkThread = std::thread::id();
  g_bound.store(false, std::memory_order_release);
}

bool WasGtkThreadBound() { return g_everBound.load(); }

void CheckGtkThread(const char* where) {
  if (!g_bound.load(std::memory_order_acquire)) {
    Fail("GTK called off the GTK thread (none started)", where);
  }
  std::thread::id bound;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    bound = g_gtkThread;
  }
  if (bound != std::this_thread::get_id()) {
    Fail("GTK called off the GTK thread", where);
  }
  g_checks.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t GtkThreadChecksForTest() { return g_checks.load(std::memory_order_relaxed); }

}  // namespace UiGtk
