#pragma once
// The entry points a library exports, and the macro that exports them.
//
// A library is built with hidden visibility and links its own copies of the foundation and the pipe
// messages; only the functions marked HVX_COM_EXPORT are seen by the loader (a library's link also hides
// whatever its static libraries would export, see shell/com/Library.cmake). Entry points let no exception
// out: wrap their bodies in Guarded.

#include <exception>
#include <new>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/Unknown.h"

#define HVX_COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace Com {

// The exported names and their types, as a host looks them up.
inline constexpr char kDllGetClassObject[] = "DllGetClassObject";
inline constexpr char kDllCanUnloadNow[] = "DllCanUnloadNow";
inline constexpr char kDllRegisterServer[] = "DllRegisterServer";
inline constexpr char kDllUnregisterServer[] = "DllUnregisterServer";
inline constexpr char kDllInstall[] = "DllInstall";

using DllGetClassObjectFunction = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
using DllInstallFunction = HRESULT (*)(BOOL install, const wchar_t* commandLine);

// Runs `body` and returns its result; an exception becomes E_OUTOFMEMORY (allocation) or E_UNEXPECTED.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace Com
