/*
 * Renders an HRESULT as readable text: eight hex digits, followed by a symbolic name when the
 * switch has one.
 */
#include "shell/com/Hresult.h"

#include <cstdio>

namespace Com {

namespace {

// Null means no name, and HresultText then gives the number alone.
const char* HresultName(HRESULT hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_NOTIMPL: return "E_NOTIMPL";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_POINTER: return "E_POINTER";
    case E_ABORT: return "E_ABORT";
    case E_FAIL: return "E_FAIL";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case E_ACCESSDENIED: return "E_ACCESSDENIED";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_INVALIDARG: return "E_INVALIDARG";
    case CLASS_E_NOAGGREGATION: return "CLASS_E_NOAGGREGATION";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    case SELFREG_E_TYPELIB: return "SELFREG_E_TYPELIB";
    case SELFREG_E_CLASS: return "SELFREG_E_CLASS";
    case DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND";
    case DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME";
    case DISP_E_BADINDEX: return "DISP_E_BADINDEX";
    // Prints the Win32 error's name rather than the constant's; 1460 is 0x5B4, so the text starts
    // with 0x800705B4.
    case E_TIMEOUT: return "ERROR_TIMEOUT";
    default: return nullptr;
  }
}

}  // namespace

std::string HresultText(HRESULT hr) {
  char hex[16];
  // The cast gives %X the unsigned value it expects; ten characters and the zero fit the buffer.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const char* name = HresultName(hr);
  return name != nullptr ? std::string(hex) + " (" + name + ")" : std::string(hex);
}

}  // namespace Com
