#pragma once
// The manager's observer as the window tests read it: what the transfer status window would list, and the
// begin and outcome of each observed transfer as "begin <path> <size>", "success <path>" and "end <path>".

#include <mutex>
#include <string>
#include <vector>

#include "common/Observer.h"
#include "common/Text.h"
#include "common/TransferInfo.h"

namespace ManagerUiTests {

class TransferRecorder final : public Common::Observer::EventsHandler {
 public:
  void OnBegin(Common::Operation*, const boost::any& information) override {
    Record("begin " + Path(information) + " " + std::to_string(Transfer(information).size));
  }
  void OnSuccess(Common::Operation*, const boost::any& information) override { Record("success " + Path(information)); }
  void OnEnd(Common::Operation*, const boost::any& information, const Common::Exception&) override {
    Record("end " + Path(information));
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }

  static const HVXClient::TransferInfo& Transfer(const boost::any& information) {
    return boost::any_cast<const HVXClient::TransferInfo&>(information);
  }

 private:
  static std::string Path(const boost::any& information) { return Common::ToUtf8(Transfer(information).path); }
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(std::move(event));
  }
  mutable std::mutex m_lock;
  std::vector<std::string> m_events;  // guarded by m_lock
};

}  // namespace ManagerUiTests
