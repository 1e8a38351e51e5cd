/*
 * Wraps the throwing virtual operations so that any exception, not just ExRegistryError, becomes a
 * default or false.
 */
#include "ipc/IRegistryAccessor.h"

// The operations that never throw, once for every accessor.

std::wstring IRegistryAccessor::ReadUserString(const std::wstring& name, const std::wstring& defaultText) {
  try {
    // One argument selects the throwing overload, so this does not call itself.
    return ReadUserString(name);
  } catch (...) {
    return defaultText;
  }
}

DWORD IRegistryAccessor::ReadUserDword(const std::wstring& name, DWORD defaultValue) {
  try {
    return ReadUserDword(name);
  } catch (...) {
    return defaultValue;
  }
}

bool IRegistryAccessor::TryReadUserString(const std::wstring& name, std::wstring& text) {
  try {
    // The assignment runs only after the read returns, which keeps the caller's text on failure.
    text = ReadUserString(name);
    return true;
  } catch (...) {
    return false;
  }
}

bool IRegistryAccessor::TryReadUserDword(const std::wstring& name, DWORD& value) {
  try {
    value = ReadUserDword(name);
    return true;
  } catch (...) {
    return false;
  }
}

bool IRegistryAccessor::TryDeleteUserValue(const std::wstring& name) {
  try {
    // An already absent value in an existing key still gives true; a missing key gives false.
    DeleteUserValue(name);
    return true;
  } catch (...) {
    return false;
  }
}

bool IRegistryAccessor::TryDeleteMachineValue(const std::wstring& name) {
  try {
    DeleteMachineValue(name);
    return true;
  } catch (...) {
    return false;
  }
}
