/*
 * Stands in for a request that has already run: the constructor fixes the status and body, and the
 * getters serve them. Nothing is started or reported, so Begin returns false and ignores its
 * completion.
 */
#pragma once
// A finished request with a given status and body, for the readers of answers. Test code.

#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "webapi/transport/Client.h"

namespace HVXClientTest {

class FakeRequest final : public HVXClient::Client::Request {
 public:
  FakeRequest(int status, const std::string& body) : m_status(status), m_body(body.begin(), body.end()) {}

  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return Common::Progress(); }
  std::wstring GetDescription() const override { return std::wstring(); }

  int GetStatusCode() const override { return m_status; }
  // Just 200 and 206 count as success; a 204 would not.
  bool IsSuccess() const override { return m_status == 200 || m_status == 206; }
  const std::vector<unsigned char>& GetBody() const override { return m_body; }
  const Common::JsonRoot& GetJson() override {
    // Parsed on the first call and kept. If Parse throws, m_json stays empty and the next call
    // parses again.
    if (!m_json) {
      m_json = Common::JsonRoot::Parse(std::string_view(reinterpret_cast<const char*>(m_body.data()), m_body.size()));
    }
    return *m_json;
  }

 private:
  int m_status;
  std::vector<unsigned char> m_body;
  std::optional<Common::JsonRoot> m_json;
};

}  // namespace HVXClientTest
