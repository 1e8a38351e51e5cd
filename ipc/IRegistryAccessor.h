#pragma once
// The settings store's interface (RegistryAccessor.h has the process-wide accessor): read, write and delete
// of the product key's values, machine-wide and per user, and the error of a failed registry call.

#include <functional>
#include <string>

#include "common/Exception.h"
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
