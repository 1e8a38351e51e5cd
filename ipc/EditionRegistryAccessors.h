#pragma once
// The two editions' registry accessors.
//
// Desktop edition: machine values in the machine hive, user values in the user's own hive, both under
// "Software\Orvane\HVXZavidazi". Server edition: one key, "Software\Orvane\HVXQuillon" in the server
// edition's machine hive, for machine and user values alike; its user settings are shared by every user
// of the service and need write access to that hive.
//
// Both keep their product keys open (CKeptRegistryKey): one for reading and one for writing per hive, opened
// on first use. Any thread may call them (see IRegistryAccessor).

#include <memory>
#include <string>

#include "ipc/IRegistryAccessor.h"
#include "ipc/RegistryPrimitives.h"
#include "platform/Registry.h"

inline constexpr wchar_t kHVXEProductKey[] = L"Software\\Orvane\\HVXZavidazi";
inline constexpr wchar_t kQuillonProductKey[] = L"Software\\Orvane\\HVXQuillon";

// Machine values in HKEY_LOCAL_MACHINE\<product key>, user values in <user root>\<product key>.
class CProductKeyRegistryAccessor : public IRegistryAccessor {
 public:
  using IRegistryAccessor::ReadUserDword;
  using IRegistryAccessor::ReadUserString;

  std::wstring ReadMachineString(const std::wstring& name) override;
  DWORD ReadMachineDword(const std::wstring& name) override;
  void WriteMachineString(const std::wstring& name, const std::wstring& text) override;
  void WriteMachineDword(const std::wstring& name, DWORD value) override;
  void DeleteMachineValue(const std::wstring& name) override;
  std::wstring ReadUserString(const std::wstring& name) override;
  DWORD ReadUserDword(const std::wstring& name) override;
  void WriteUserString(const std::wstring& name, const std::wstring& text) override;
  void WriteUserDword(const std::wstring& name, DWORD value) override;
  void DeleteUserValue(const std::wstring& name) override;
  void UpdateUserString(const std::wstring& name,
                        const std::function<std::wstring(const std::wstring& current)>& update) override;

 protected:
  CProductKeyRegistryAccessor(std::shared_ptr<Platform::Registry> registry, std::wstring productKey,
                              Platform::RegistryRoot userRoot);

 private:
  // The product key of one hive, for reading and for writing.
  struct HiveKeys {
    HiveKeys(const std::shared_ptr<Platform::Registry>& registry, Platform::RegistryRoot root,
             const std::wstring& productKey)
        : read(registry, root, productKey, false), write(registry, root, productKey, true) {}
    CKeptRegistryKey read;
    CKeptRegistryKey write;
  };

  HiveKeys m_machine;
  // Null when the user values live in the machine key; m_user is then m_machine.
  std::unique_ptr<HiveKeys> m_userOwn;
  HiveKeys& m_user;
};

class CHVXERegistryAccessor final : public CProductKeyRegistryAccessor {
 public:
  // On the default machine and user hives.
  CHVXERegistryAccessor();
  // On `registry`'s HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
  explicit CHVXERegistryAccessor(std::shared_ptr<Platform::Registry> registry);
};

// The user operations are the machine operations.
class CQuillonRegistryAccessor final : public CProductKeyRegistryAccessor {
 public:
  // On the default server hive.
  CQuillonRegistryAccessor();
  // On `registry`'s HKEY_LOCAL_MACHINE; its HKEY_CURRENT_USER is never used.
  explicit CQuillonRegistryAccessor(std::shared_ptr<Platform::Registry> registry);
};
