#pragma once
// HRESULT: the 32-bit result of every COM-shaped call. Bit 31 set is a failure; the low 16 bits of a
// failure in facility 7 (FACILITY_WIN32) are a Win32 error number.

#include <cstdint>
#include <string>

namespace Com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;

constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeHresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// HRESULT_FROM_WIN32: 0 stays S_OK, any other error becomes 0x8007xxxx.
constexpr HRESULT HresultFromWin32(DWORD error) {
  return error == 0 ? S_OK : MakeHresult(0x80070000u | (error & 0xFFFFu));
}

// A wait that ran out of time (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
inline constexpr HRESULT E_TIMEOUT = HresultFromWin32(1460);
// What was asked for was declined or cancelled by its user (HRESULT_FROM_WIN32(ERROR_CANCELLED)).
inline constexpr HRESULT E_CANCELLED = HresultFromWin32(1223);
// The thing named is not there (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
inline constexpr HRESULT E_NOTFOUND = HresultFromWin32(2);

// "0x80070005", with the code's name where it is one of the codes above: "0x80070005 (E_ACCESSDENIED)".
std::string HresultText(HRESULT hr);

}  // namespace Com
