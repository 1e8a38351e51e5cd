#pragma once
// Reading a pipe the way a shell library reads a data pipe: everything it carries, up to its end.

#include <cstddef>
#include <string>

#include "ipc/NamedPipe.h"

namespace IpcTest {

// Everything `pipe` carries until the other end closes it.
inline std::string ReadToEnd(CNamedPipeRW& pipe) {
  std::string received;
  char buffer[65536];
  while (const std::size_t n = pipe.Read(buffer, sizeof buffer)) {
    received.append(buffer, n);
  }
  return received;
}

// Connects to the data pipe `name` and reads everything it carries.
inline std::string ReadDataPipe(const std::wstring& name) {
  CNamedPipeConnector data(name);
  return ReadToEnd(data);
}

}  // namespace IpcTest
