/*
 * Decides for each pipe failure whether the user sees it: Present returns true when the failure is
 * dealt with, shown or dropped as transient, and false when no window can own the box.
 */
#include "manager/core/PipeErrorBox.h"

#include <utility>

#include "ipc/Display.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/CurlError.h"

PipeErrorBox::PipeErrorBox(std::function<WindowHandle()> mainWindow) : m_mainWindow(std::move(mainWindow)) {}

std::wstring PipeErrorBox::UserText(const std::exception& failure) { return ExceptionToUserText(failure); }

bool PipeErrorBox::Present(const std::runtime_error& failure) {
  if (const auto* curl = dynamic_cast<const HVXClient::ExCurl*>(&failure); curl != nullptr && curl->IsTransient()) {
    return true;
  }
  const WindowHandle window = m_mainWindow();
  if (window == kNoWindow) {
    return false;
  }
  ShowError(window, TextFor(failure));
  return true;
}
