#include "testing/Recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

Testing::RecordedRequest Request(const std::string& method) {
  Testing::RecordedRequest request;
  request.method = method;
  return request;
}

// A test that sees a request's effect in the model and then asks the record must find the request there,
// although the stand-in adds the record only after the model changed.
TEST(RecorderTest, AQueryWaitsForTheRecordOfARequestBegunBeforeIt) {
  Testing::Recorder recorder;
  std::future<std::size_t> count;
  {
    const auto answering = recorder.Begin();
    count = std::async(std::launch::async, [&] { return recorder.Count("del"); });
    EXPECT_EQ(count.wait_for(200ms), std::future_status::timeout) << "the query answered before the record was added";
    recorder.Add(Request("del"));
  }
  ASSERT_EQ(count.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(count.get(), 1u);
}

}  // namespace
