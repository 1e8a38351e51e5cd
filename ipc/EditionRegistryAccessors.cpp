/*
 * Carries out the machine and user settings operations on the kept registry keys of one product
 * key. Reads go through a hive's read key, while writes, deletions and updates go through its
 * write key. The two derived accessors differ in the hives, the product key and the user root they
 * pass to the shared constructor, and the user root decides whether user values get keys of their
 * own or share the machine's.
 */
#include "ipc/EditionRegistryAccessors.h"

namespace {
constexpr auto kMachine = Platform::RegistryRoot::LocalMachine;
}  // namespace

// The members are initialised in the order of their declaration, and m_user needs both others: it
// refers to *m_userOwn when that exists, else to m_machine. Changing that order would bind it to
// something not yet built.
CProductKeyRegistryAccessor::CProductKeyRegistryAccessor(std::shared_ptr<Platform::Registry> registry,
                                                         std::wstring productKey, Platform::RegistryRoot userRoot)
    : m_machine(registry, kMachine, productKey),
      m_userOwn(userRoot == kMachine ? nullptr : std::make_unique<HiveKeys>(registry, userRoot, productKey)),
      m_user(m_userOwn ? *m_userOwn : m_machine) {}

std::wstring CProductKeyRegistryAccessor::ReadMachineString(const std::wstring& name) {
  return RegistryReadString(m_machine.read, name);
}

DWORD CProductKeyRegistryAccessor::ReadMachineDword(const std::wstring& name) {
  return RegistryReadDword(m_machine.read, name);
}

void CProductKeyRegistryAccessor::WriteMachineString(const std::wstring& name, const std::wstring& text) {
  RegistryWriteString(m_machine.write, name, text);
}

void CProductKeyRegistryAccessor::WriteMachineDword(const std::wstring& name, DWORD value) {
  RegistryWriteDword(m_machine.write, name, value);
}

void CProductKeyRegistryAccessor::DeleteMachineValue(const std::wstring& name) {
  RegistryDeleteValue(m_machine.write, name);
}

std::wstring CProductKeyRegistryAccessor::ReadUserString(const std::wstring& name) {
  return RegistryReadString(m_user.read, name);
}

DWORD CProductKeyRegistryAccessor::ReadUserDword(const std::wstring& name) {
  return RegistryReadDword(m_user.read, name);
}

void CProductKeyRegistryAccessor::WriteUserString(const std::wstring& name, const std::wstring& text) {
  RegistryWriteString(m_user.write, name, text);
}

void CProductKeyRegistryAccessor::WriteUserDword(const std::wstring& name, DWORD value) {
  RegistryWriteDword(m_user.write, name, value);
}

// With the machine root as user root this removes the machine value of the same name, as both are
// one value.
void CProductKeyRegistryAccessor::DeleteUserValue(const std::wstring& name) { RegistryDeleteValue(m_user.write, name); }

void CProductKeyRegistryAccessor::UpdateUserString(const std::wstring& name,
                                                   const std::function<std::wstring(const std::wstring&)>& update) {
  // Takes the write key alone, although `update` receives the current text.
  RegistryUpdateString(m_user.write, name, update);
}

CHVXERegistryAccessor::CHVXERegistryAccessor()
    : CHVXERegistryAccessor(Platform::CreateRegistry(Platform::MachineHiveLocation(), Platform::UserHiveLocation())) {}

// CurrentUser differs from the machine root, so the user values get their own pair of keys.
CHVXERegistryAccessor::CHVXERegistryAccessor(std::shared_ptr<Platform::Registry> registry)
    : CProductKeyRegistryAccessor(std::move(registry), kHVXEProductKey, Platform::RegistryRoot::CurrentUser) {}

CQuillonRegistryAccessor::CQuillonRegistryAccessor()
    : CQuillonRegistryAccessor(
          Platform::CreateRegistry(Platform::ServerHiveLocation(), Platform::ServerHiveLocation())) {}

CQuillonRegistryAccessor::CQuillonRegistryAccessor(std::shared_ptr<Platform::Registry> registry)
    : CProductKeyRegistryAccessor(std::move(registry), kQuillonProductKey, kMachine) {}
