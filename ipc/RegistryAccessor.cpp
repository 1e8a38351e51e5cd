/*
 * Puts one object in front of the two edition-specific settings accessors, so that callers need
 * not know which edition is running. The constructors set `m_implementation`, by testing the
 * edition or by taking a given accessor, and each operation then passes its arguments on and hands
 * back the result. The pointer is const, so forwarding from several threads needs no lock here.
 * Nothing is caught or translated: an exception from the chosen accessor reaches the caller
 * unchanged.
 */
#include "ipc/RegistryAccessor.h"

#include "ipc/Edition.h"
#include "ipc/EditionRegistryAccessors.h"

// ---------------------------------------------------------------------------------------------------
// The process-wide facade

namespace {

// Both branches return the interface type, so the edition is tested here and nowhere else in the
// facade.
std::shared_ptr<IRegistryAccessor> CreateEditionAccessor() {
  if (IsQuillonEdition()) {
    return std::make_shared<CQuillonRegistryAccessor>();
  }
  return std::make_shared<CHVXERegistryAccessor>();
}

}  // namespace

CRegistryAccessor::CRegistryAccessor() : m_implementation(CreateEditionAccessor()) {}

// `implementation` must not be null: the operations dereference it without a check. The edition is
// not consulted on this path.
CRegistryAccessor::CRegistryAccessor(std::shared_ptr<IRegistryAccessor> implementation)
    : m_implementation(std::move(implementation)) {}

std::wstring CRegistryAccessor::ReadMachineString(const std::wstring& name) {
  return m_implementation->ReadMachineString(name);
}

DWORD CRegistryAccessor::ReadMachineDword(const std::wstring& name) { return m_implementation->ReadMachineDword(name); }

void CRegistryAccessor::WriteMachineString(const std::wstring& name, const std::wstring& text) {
  m_implementation->WriteMachineString(name, text);
}

void CRegistryAccessor::WriteMachineDword(const std::wstring& name, DWORD value) {
  m_implementation->WriteMachineDword(name, value);
}

void CRegistryAccessor::DeleteMachineValue(const std::wstring& name) { m_implementation->DeleteMachineValue(name); }

std::wstring CRegistryAccessor::ReadUserString(const std::wstring& name) {
  return m_implementation->ReadUserString(name);
}

DWORD CRegistryAccessor::ReadUserDword(const std::wstring& name) { return m_implementation->ReadUserDword(name); }

void CRegistryAccessor::WriteUserString(const std::wstring& name, const std::wstring& text) {
  m_implementation->WriteUserString(name, text);
}

void CRegistryAccessor::WriteUserDword(const std::wstring& name, DWORD value) {
  m_implementation->WriteUserDword(name, value);
}

void CRegistryAccessor::DeleteUserValue(const std::wstring& name) { m_implementation->DeleteUserValue(name); }

// Forwarded as one operation. Composing it here from ReadUserString and WriteUserString would open
// a gap in which another writer's change could be lost.
void CRegistryAccessor::UpdateUserString(const std::wstring& name,
                                         const std::function<std::wstring(const std::wstring&)>& update) {
  m_implementation->UpdateUserString(name, update);
}
