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

#include "common/Exception.h"
#include "common/Singleton.h"
#include "platform/Types.h"

// A registry call failed. The error is the Win32 status of the call; the reason tells which call:
class ExRegistryError final : public Common::ExceptionImpl<ExRegistryError, Common::ExSystemError> {
 public:
  enum Reason {
    OpenKey = 0,      // opening or creating the key (2 when the key or its hive is missing, 5 when refused)
    QueryValue = 1,   // reading the value (2 when missing, 234 when larger than a reader takes)
    SetValue = 2,     // writing the value (5 when refused; 87 for a value the store cannot hold)
    DeleteValue = 3,  // deleting the value
  };

  ExRegistryError(int reason, DWORD error, std::wstring valueName)
      : ExceptionImpl(error), m_reason(reason), m_valueName(std::move(valueName)) {}

  int GetReason() const { return m_reason; }
  const std::wstring& GetValueName() const { return m_valueName; }
  const char* what() const noexcept override { return "ExRegistryError"; }

 private:
  int m_reason;
  std::wstring m_valueName;
};

// Machine-wide and per-user read, write and delete of string and number values of the product key.
//
// The plain operations throw ExRegistryError on failure. Strings are stored as REG_SZ (UTF-16LE with a
// terminating NUL), numbers as REG_DWORD. Reads do not look at the stored type: a string read returns the
// bytes up to the first NUL as text (a value over 20480 bytes fails with 234); a number read takes up to 4
// bytes as a little-endian number (a shorter value gives its first bytes, a longer one fails with 234).
// Writes create the key when it is missing; deletes do not (a missing key fails with reason 0), but a
// missing value in an existing key is no failure.
//
// The operations that take a default or start with "Try" never throw: any failure of the plain operation
// gives the default or false.
class IRegistryAccessor {
 public:
  virtual ~IRegistryAccessor() = default;

  virtual std::wstring ReadMachineString(const std::wstring& name) = 0;
  virtual DWORD ReadMachineDword(const std::wstring& name) = 0;
  virtual void WriteMachineString(const std::wstring& name, const std::wstring& text) = 0;
  virtual void WriteMachineDword(const std::wstring& name, DWORD value) = 0;
  virtual void DeleteMachineValue(const std::wstring& name) = 0;
  virtual std::wstring ReadUserString(const std::wstring& name) = 0;
  virtual DWORD ReadUserDword(const std::wstring& name) = 0;
  virtual void WriteUserString(const std::wstring& name, const std::wstring& text) = 0;
  virtual void WriteUserDword(const std::wstring& name, DWORD value) = 0;
  virtual void DeleteUserValue(const std::wstring& name) = 0;

  virtual std::wstring ReadUserString(const std::wstring& name, const std::wstring& defaultText);
  virtual DWORD ReadUserDword(const std::wstring& name, DWORD defaultValue);
  // On failure `text` / `value` are left as they were.
  virtual bool TryReadUserString(const std::wstring& name, std::wstring& text);
  virtual bool TryReadUserDword(const std::wstring& name, DWORD& value);
  virtual bool TryDeleteUserValue(const std::wstring& name);
  virtual bool TryDeleteMachineValue(const std::wstring& name);

  // Read-modify-write of a user string as one transaction of the store: no other thread or process
  // writes the value between the read and the write, so concurrent updates are never lost.
  // `update` gets the current text as ReadUserString(name, "") would give it and returns the text to
  // write; an exception from `update` leaves the value unchanged and passes to the caller. Creates the
  // key when it is missing. Throws ExRegistryError (reason 0 for the key, 2 for the update).
  virtual void UpdateUserString(const std::wstring& name,
                                const std::function<std::wstring(const std::wstring& current)>& update) = 0;
};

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
  const std::shared_ptr<IRegistryAccessor> m_implementation;
};
