#pragma once
// What a composite job of the client registers with the client's transport, so that a shutdown of the
// transport stops the job. The transport calls Abort while it holds its registry, where the job must not
// wait for anything that may itself wait to register a request (a call being created, a piece of an
// upload being prepared): the hook runs only the job's part of an abort that cannot wait so. The
// requests of the job's calls are registered themselves and aborted by the same shutdown.
//
// The hook is no operation of its own: Begin and End are never called on it.

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/Operation.h"

namespace HVXClient {

class ShutdownHook final : public Common::Operation {
 public:
  explicit ShutdownHook(std::function<void()> onShutdown, std::uint32_t id)
      : m_onShutdown(std::move(onShutdown)), m_id(id) {}

  bool Begin(const std::shared_ptr<Common::Completion>&) override { throw std::logic_error("ShutdownHook::Begin"); }
  void End() override {}
  void Abort() noexcept override { m_onShutdown(); }
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override { return Common::Progress(); }
  std::wstring GetDescription() const override { return L"shutdown hook"; }

 private:
  const std::function<void()> m_onShutdown;
  const std::uint32_t m_id;
};

}  // namespace HVXClient
