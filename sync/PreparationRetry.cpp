/*
 * Compares each failure's cause, flattened to text, with the one told last; success clears both
 * the count and that text.
 */
#include "sync/PreparationRetry.h"

#include <typeinfo>

#include "common/Exception.h"

namespace HVXSync {

bool PreparationRetry::Failed(const std::exception& cause) {
  ++m_failures;
  std::string text = CauseOf(cause);
  // Causes A, A, B, A in one run give true, false, true, true.
  if (m_failures > 1 && text == m_told) return false;
  m_told = std::move(text);
  return true;
}

void PreparationRetry::Succeeded() {
  m_failures = 0;
  m_told.clear();
}

std::string PreparationRetry::CauseOf(const std::exception& failure) {
  std::string cause;
  const std::exception* link = &failure;
  while (link != nullptr) {
    cause += typeid(*link).name();
    cause += '\n';
    cause += link->what();
    cause += '\n';
    const auto* own = dynamic_cast<const Common::Exception*>(link);
    if (const auto* system = dynamic_cast<const Common::ExSystemError*>(link)) {
      cause += std::to_string(system->GetError()) + ' ' + std::to_string(system->GetErrno()) + '\n';
    }
    // Only Common::Exception links to a nested cause, so the chain ends at any other kind.
    link = own != nullptr ? own->GetNested() : nullptr;
  }
  return cause;
}

}  // namespace HVXSync
