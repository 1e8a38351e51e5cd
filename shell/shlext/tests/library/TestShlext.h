#pragma once
// The interface of the test library's one class: it hands a folder to the shell extension's client as the
// folder menu's add command does.

#include <cstdint>

#include "shell/com/Unknown.h"

struct ITestShlext : Com::IUnknown {
  static constexpr Com::IID kIid = Com::GuidLiteral("{2D7B9E14-6C3A-4F85-A1E0-93B5C7D2F468}");
  using Base = Com::IUnknown;

  // CHVXShellExtClientManager::Instance()->StartAddMirror(path, mode).
  virtual Com::HRESULT StartAdd(const wchar_t* path, std::int32_t mode) = 0;
};

inline constexpr Com::CLSID kTestShlextClsid = Com::GuidLiteral("{7F1C3A52-8B4D-4E69-B2F0-15A6C8D9E3B7}");
