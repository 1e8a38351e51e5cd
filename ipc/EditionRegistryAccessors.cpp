#include "ipc/EditionRegistryAccessors.h"

#include "ipc/RegistryPrimitives.h"

namespace {
constexpr auto kMachine = Platform::RegistryRoot::LocalMachine;
}  // namespace

CProductKeyRegistryAccessor::CProductKeyRegistryAccessor(std::shared_ptr<Platform::Registry> registry,
                                                         std::wstring productKey, Platform::RegistryRoot userRoot)
    : m_registry(std::move(registry)), m_productKey(std::move(productKey)), m_userRoot(userRoot) {}

std::wstring CProductKeyRegistryAccessor::ReadMachineString(const std::wstring& name) {
  return RegistryReadString(*m_registry, kMachine, m_productKey, name);
}

DWORD CProductKeyRegistryAccessor::ReadMachineDword(const std::wstring& name) {
  return RegistryReadDword(*m_registry, kMachine, m_productKey, name);
}

void CProductKeyRegistryAccessor::WriteMachineString(const std::wstring& name, const std::wstring& text) {
  RegistryWriteString(*m_registry, kMachine, m_productKey, name, text);
}

void CProductKeyRegistryAccessor::WriteMachineDword(const std::wstring& name, DWORD value) {
  RegistryWriteDword(*m_registry, kMachine, m_productKey, name, value);
}

void CProductKeyRegistryAccessor::DeleteMachineValue(const std::wstring& name) {
  RegistryDeleteValue(*m_registry, kMachine, m_productKey, name);
}

std::wstring CProductKeyRegistryAccessor::ReadUserString(const std::wstring& name) {
  return RegistryReadString(*m_registry, m_userRoot, m_productKey, name);
}

DWORD CProductKeyRegistryAccessor::ReadUserDword(const std::wstring& name) {
  return RegistryReadDword(*m_registry, m_userRoot, m_productKey, name);
}

void CProductKeyRegistryAccessor::WriteUserString(const std::wstring& name, const std::wstring& text) {
  RegistryWriteString(*m_registry, m_userRoot, m_productKey, name, text);
}

void CProductKeyRegistryAccessor::WriteUserDword(const std::wstring& name, DWORD value) {
  RegistryWriteDword(*m_registry, m_userRoot, m_productKey, name, value);
}

void CProductKeyRegistryAccessor::DeleteUserValue(const std::wstring& name) {
  RegistryDeleteValue(*m_registry, m_userRoot, m_productKey, name);
}

void CProductKeyRegistryAccessor::UpdateUserString(const std::wstring& name,
                                                   const std::function<std::wstring(const std::wstring&)>& update) {
  RegistryUpdateString(*m_registry, m_userRoot, m_productKey, name, update);
}

CHVXERegistryAccessor::CHVXERegistryAccessor()
    : CHVXERegistryAccessor(Platform::CreateRegistry(Platform::MachineHiveLocation(), Platform::UserHiveLocation())) {}

CHVXERegistryAccessor::CHVXERegistryAccessor(std::shared_ptr<Platform::Registry> registry)
    : CProductKeyRegistryAccessor(std::move(registry), kHVXEProductKey, Platform::RegistryRoot::CurrentUser) {}

CQuillonRegistryAccessor::CQuillonRegistryAccessor()
    : CQuillonRegistryAccessor(
          Platform::CreateRegistry(Platform::ServerHiveLocation(), Platform::ServerHiveLocation())) {}

CQuillonRegistryAccessor::CQuillonRegistryAccessor(std::shared_ptr<Platform::Registry> registry)
    : CProductKeyRegistryAccessor(std::move(registry), kQuillonProductKey, kMachine) {}
