#pragma once
// The test servers' class (each library compiles it with its own number and class id).

#include <exception>
#include <memory>
#include <thread>

#include "shell/com/Unknown.h"
#include "shell/host/tests/servers/TestMessenger.h"

class CNamedPipeAcceptor;
namespace Com {
class ComModule;
}

// The module of the library the class is compiled into.
Com::ComModule& TestServerModule();

class CTestMessenger final : public Com::ComClass<CTestMessenger, Com::DispatchStub<ITestMessenger>> {
 public:
  CTestMessenger();
  ~CTestMessenger() override;

  Com::HRESULT Serve(const wchar_t* pipeName) override;
  Com::HRESULT WaitServed() override;
  Com::HRESULT Ask(const wchar_t* pipeName, const wchar_t* path, std::int32_t* state) override;
  const void* MessageTable() override;
  Com::HRESULT LoadText(unsigned id, wchar_t* buffer, unsigned size) override;

 private:
  std::unique_ptr<CNamedPipeAcceptor> m_acceptor;
  std::thread m_server;
  bool m_served = false;  // written by m_server, read after joining it
};
