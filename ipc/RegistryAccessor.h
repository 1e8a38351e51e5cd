#pragma once
// The settings store: every persistent setting of the product lives in the registry under one product key,
// read and written through `IRegistryAccessor`.
//
// Two scopes: "machine" values (installation data shared by all users: the service address, the
// installation folder) and "user" values (each user's own settings). The desktop edition keeps them in the
// machine hive and in the user's own hive; the server edition has no per-user settings and keeps everything
// in its machine key, shared by all users of the service. Callers never choose: they use the process-wide
// `CRegistryAccessor`, which picks the edition's accessor once.
//
// The accessors keep the product key open between calls, but no value is cached: every call reads or
// writes the hive, so a value written by another process is seen by the next read. Calls from any thread
// may come at once.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/Singleton.h"
#include "ipc/IRegistryAccessor.h"
#include "platform/Types.h"

// The process-wide accessor: the server edition's when IsQuillonEdition(), else the desktop edition's,
// chosen once when the instance is created. Every operation forwards to that accessor.
// `CRegistryAccessor::instance()` is the one accessor of the process, created on first use (any thread).
class CRegistryAccessor final : public IRegistryAccessor, public SingletonAutoCreate<CRegistryAccessor> {
 public:
  // Picks the edition's accessor on its default hives.
  CRegistryAccessor();
  // Uses `implementation` (tests).
  explicit CRegistryAccessor(std::shared_ptr<IRegistryAccessor> implementation);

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

 private:
  friend class ScopedRegistryAccessorForTest;

  const std::shared_ptr<IRegistryAccessor> m_implementation;
};

// Test hook: while the object lives, CRegistryAccessor::instance() is `accessor`; afterwards it is the one
// replaced (made anew at the next call when there was none). For a test program whose cases each run on
// hives of their own. Not thread-safe against concurrent guards; nest by scope only.
class ScopedRegistryAccessorForTest {
 public:
  explicit ScopedRegistryAccessorForTest(std::shared_ptr<CRegistryAccessor> accessor)
      : m_previous(CRegistryAccessor::ReplaceInstance(std::move(accessor))) {}
  ~ScopedRegistryAccessorForTest() { CRegistryAccessor::ReplaceInstance(std::move(m_previous)); }
  ScopedRegistryAccessorForTest(const ScopedRegistryAccessorForTest&) = delete;
  ScopedRegistryAccessorForTest& operator=(const ScopedRegistryAccessorForTest&) = delete;

 private:
  std::shared_ptr<CRegistryAccessor> m_previous;
};
