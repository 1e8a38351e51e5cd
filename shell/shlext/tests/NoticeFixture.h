#pragma once
// Receives the change notices that the code under test raises on the process's site.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellSite.h"

namespace ShlextTest {

inline Com::ChangeNotice PathNotice(Com::LONG event, std::wstring path) {
  return {event, Com::ChangeItem::Path(std::move(path)), {}};
}
inline Com::ChangeNotice AssociationsChanged() { return {Com::SHCNE_ASSOCCHANGED, {}, {}}; }

class NoticeRecorder {
 public:
  NoticeRecorder() { Com::Site().Notices().InstallSink(m_sink); }
  ~NoticeRecorder() { Com::Site().Notices().InstallSink(nullptr); }
  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;

  // Every notice raised so far, once delivered.
  std::vector<Com::ChangeNotice> Delivered() {
    Com::Site().Notices().WaitUntilDelivered();
    return m_sink->Notices();
  }
  // Waits (20 s at most) until `count` notices arrived.
  bool WaitFor(std::size_t count) { return m_sink->WaitFor(count, std::chrono::seconds(20)); }

 private:
  std::shared_ptr<Com::RecordingChangeSink> m_sink = std::make_shared<Com::RecordingChangeSink>();
};

}  // namespace ShlextTest
