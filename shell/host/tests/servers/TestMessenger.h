#pragma once
// The interface of the test servers' one class: each server library answers and sends pipe messages with
// its own copy of the pipe code, so a host with two of them shows whether the copies stay apart.

#include <cstdint>

#include "shell/com/Unknown.h"

struct ITestMessenger : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{8E4C2F4A-53B1-4C0E-9D6A-2B7F1E0C9A31}");
  using Base = Com::IDispatch;

  // Opens the pipe `pipeName` and answers one is-path-in-mirror request on it from a thread of the
  // library: state = the library's number * 1000 + the length of the path, root = true.
  virtual Com::HRESULT Serve(const wchar_t* pipeName) = 0;
  // Waits until that thread has answered; S_OK when it answered, E_FAIL when it failed.
  virtual Com::HRESULT WaitServed() = 0;
  // Sends an is-path-in-mirror request for `path` to `pipeName` and gives the answer's state.
  virtual Com::HRESULT Ask(const wchar_t* pipeName, const wchar_t* path, std::int32_t* state) = 0;
  // The address of the library's table of message classes: each copy of the pipe code has its own.
  virtual const void* MessageTable() = 0;
  // String `id` of the library's own table, with the edition's product name, into `buffer` of `size`
  // characters (cut to fit, always terminated).
  virtual Com::HRESULT LoadText(unsigned id, wchar_t* buffer, unsigned size) = 0;
};
