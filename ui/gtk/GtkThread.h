#pragma once
// The one thread that may call GTK. GTK keeps its state for the whole process, so the thread is the
// process's: the presenter's thread plays the part while it runs GTK (GtkThreadScope), one thread at a time,
// and every function of the presenter that calls GTK checks that it runs there first (HVX_ON_GTK_THREAD).
// These are thread rules of platform/ThreadRules.h: in a debug build a call from any other thread ends the
// process naming the place, since GTK used from two threads corrupts its state without saying so.

#include <cstdint>

#include "platform/ThreadRules.h"

namespace UiGtk {

// The part of the thread that runs GTK.
const Platform::ThreadRole& GtkThread();

// The calling thread runs GTK while the scope lives. A second thread taking the part while one plays it
// breaks a thread rule: one presenter at a time.
class GtkThreadScope {
 public:
  GtkThreadScope();
  ~GtkThreadScope();
  GtkThreadScope(const GtkThreadScope&) = delete;
  GtkThreadScope& operator=(const GtkThreadScope&) = delete;

 private:
  const Platform::ThreadRole::Scope m_scope;
};

// Whether a thread ever ran GTK in this process: GTK keeps what it started for the process's life.
bool WasGtkThreadBound();

// How many checks of HVX_ON_GTK_THREAD passed since the process started (tests read it to see that the
// checks ran; an optimised build checks nothing and counts nothing).
std::uint64_t GtkThreadChecksForTest();

namespace Detail {
void CountGtkThreadCheck();
}  // namespace Detail

}  // namespace UiGtk

// The calling thread runs GTK.
#define HVX_ON_GTK_THREAD()                    \
  do {                                         \
    HVX_IN_ROLE(::UiGtk::GtkThread());         \
    if constexpr (::Platform::kThreadChecks) { \
      ::UiGtk::Detail::CountGtkThreadCheck();  \
    }                                          \
  } while (false)
