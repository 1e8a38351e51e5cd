#include "platform/ThreadRules.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ThreadName.h"

namespace Platform {
namespace {

// The innermost role scope of the calling thread; each scope links to the one it is nested in.
thread_local const ThreadRole::Scope* t_innermost = nullptr;

}  // namespace

ThreadRole::Scope::Scope(const ThreadRole& role) : m_role(&role), m_outer(t_innermost) { t_innermost = this; }

ThreadRole::Scope::~Scope() { t_innermost = m_outer; }

bool ThreadRole::IsCurrent() const {
  for (const Scope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_role == this) return true;
  }
  return false;
}

void ThreadRuleBroken(const char* rule, const char* file, int line) {
  std::fprintf(stderr, "hvx: thread rule broken: %s, on thread \"%s\" (%u), at %s:%d\n", rule,
               Platform::GetCurrentThreadName().c_str(), Platform::GetCurrentThreadId(), file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Platform
