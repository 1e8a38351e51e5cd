/*
 * Checks how parameter values turn into wire text and how a method call's description and body
 * data are held. A table of values goes through FormatParameter one test at a time; the MethodInfo
 * tests add parameters directly or through AddOptionalParameter and compare the whole list, so
 * order and values both count. The MethodData tests plug in small fakes for the body and the
 * response target, and the stream fakes report aborts through a counter the test owns.
 */
#include "testing/support/ExpectThrows.h"
#include "webapi/transport/MethodInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace HVXClient {
namespace {

using TestSupport::ExpectThrows;

struct FormatCase {
  // Becomes the suffix of the generated test name, so GoogleTest needs it to be unique in the
  // table and made of letters and digits.
  const char* name;
  ParameterValue value;
  std::string wire;
};

class FormatParameterTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatParameterTable, GivesTheWireText) {
  EXPECT_EQ(ApiParameters::FormatParameter(GetParam().value), GetParam().wire);
}

// The fraction 123456 comes out as .123, so three digits are kept of a microsecond count. A null
// date still has a full text of zeros, and narrow text passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatParameterTable,
    ::testing::Values(FormatCase{"DateTimeWithHyphenAndTruncatedMilliseconds",
                                 Common::DateTime(Common::Date(2013, 5, 1), Common::Time(14, 3, 9, 123456)),
                                 "2013-05-01-14:03:09.123"},
                      FormatCase{"NullDateTime", Common::DateTime(), "0000-00-00-00:00:00.000"},
                      FormatCase{"True", true, "true"}, FormatCase{"False", false, "false"},
                      FormatCase{"MinusOne", -1LL, "-1"}, FormatCase{"Int64Extreme", LLONG_MIN, "-9223372036854775808"},
                      FormatCase{"Int32", 42, "42"}, FormatCase{"WideTextIsUtf8", L"\u00e4", "\xc3\xa4"},
                      FormatCase{"WideTextBeyondTheBmp", L"\U0001F600", "\xf0\x9f\x98\x80"},
                      FormatCase{"NarrowTextAsItIs", "3", "3"}, FormatCase{"EmptyText", std::string(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A default-built ParameterValue belongs to none of the kinds in the table, and formatting it
// throws instead of giving empty text.
TEST(FormatParameter, AValueOfNoKindIsRefused) {
  ExpectThrows<std::logic_error>([&] { ApiParameters::FormatParameter(ParameterValue()); },
                                 [&](const std::logic_error& e) { EXPECT_STREQ(e.what(), "Unknown parameter type"); });
}

TEST(MethodInfo, DefaultsAndSetters) {
  MethodInfo info;
  EXPECT_EQ(info.GetKind(), 2);
  EXPECT_EQ(info.GetTimeoutClass(), 1);
  EXPECT_EQ(info.GetName(), "");
  EXPECT_EQ(info.GetTicket(), "");
  EXPECT_EQ(info.GetContentType(), "");
  EXPECT_TRUE(info.GetParameters().empty());

  info.SetName("mkdir");
  info.SetKind(0);
  info.SetTimeoutClass(3);
  info.SetContentType("text/plain");
  // Set as wide text but read back as UTF-8: U+00E4 becomes the bytes C3 A4.
  info.SetTicket(L"t\u00e4");
  EXPECT_EQ(info.GetName(), "mkdir");
  EXPECT_EQ(info.GetKind(), 0);
  EXPECT_EQ(info.GetTimeoutClass(), 3);
  EXPECT_EQ(info.GetContentType(), "text/plain");
  EXPECT_EQ(info.GetTicket(), "t\xc3\xa4");
}

TEST(MethodInfo, RepeatedNamesAreKeptInOrder) {
  MethodInfo info;
  info.AddParameter("path", L"/a");
  info.AddParameter("filespaceid", "f");
  info.AddParameter("path", L"/b");
  // Both path entries must survive, with filespaceid between them; a container keyed by name would
  // lose the order or the duplicate.
  const MethodInfo::Parameters expected = {{"path", L"/a"}, {"filespaceid", "f"}, {"path", L"/b"}};
  EXPECT_EQ(info.GetParameters(), expected);
}

TEST(AddOptionalParameter, AddsOnlyPresentValues) {
  MethodInfo info;
  ApiParameters::AddOptionalParameter(info, "replace", std::optional<bool>());
  ApiParameters::AddOptionalParameter(info, "modifytime", std::optional<Common::DateTime>());
  ApiParameters::AddOptionalParameter(info, "memberid", std::optional<std::wstring>());
  EXPECT_TRUE(info.GetParameters().empty());

  // Presence decides, not the value: false, a null date and an empty string all become parameters,
  // whereas the three empty optionals above added nothing.
  ApiParameters::AddOptionalParameter(info, "replace", std::optional<bool>(false));
  // A present date is sent even when it holds no time.
  ApiParameters::AddOptionalParameter(info, "modifytime", std::optional<Common::DateTime>(Common::DateTime()));
  ApiParameters::AddOptionalParameter(info, "memberid", std::optional<std::wstring>(L""));
  const MethodInfo::Parameters expected = {
      {"replace", false}, {"modifytime", Common::DateTime()}, {"memberid", std::wstring()}};
  EXPECT_EQ(info.GetParameters(), expected);
}

class SizedSource final : public Common::IReadWithSize {
 public:
  std::size_t Read(void*, std::size_t) override { return 0; }
  void Seek(std::uint64_t) override {}
  // A distinctive size, so that GetBodySize can be seen to ask the source.
  std::uint64_t GetSize() override { return 12345; }
};

// Counts aborts; nothing else is used.
class AbortCounter {
 public:
  int aborts = 0;
};

class FakeRead final : public Common::AsyncRead {
 public:
  explicit FakeRead(AbortCounter& counter) : m_counter(counter) {}
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override { ++m_counter.aborts; }
  std::uint32_t GetId() const override { return 0; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return {}; }
  void SetBuffer(void*, std::uint32_t) override {}
  std::uint32_t GetBytesRead() const override { return 0; }
  void SetOffset(std::int64_t) override {}

 private:
  // Held by reference, so the counter must be alive whenever Abort runs.
  AbortCounter& m_counter;
};

class FakeWrite final : public Common::AsyncWrite {
 public:
  explicit FakeWrite(AbortCounter& counter) : m_counter(counter) {}
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override { ++m_counter.aborts; }
  std::uint32_t GetId() const override { return 0; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return {}; }
  void SetBuffer(const void*, std::uint32_t) override {}
  std::int64_t GetOffset() const override { return 0; }

 private:
  AbortCounter& m_counter;
};

TEST(MethodData, DefaultsAndBodySize) {
  MethodData data;
  EXPECT_EQ(data.GetBodySize(), -1);
  EXPECT_FALSE(data.GetResume());
  EXPECT_TRUE(data.GetParts().empty());
  data.SetBodySource(std::make_shared<SizedSource>());
  EXPECT_EQ(data.GetBodySize(), 12345);
  AbortCounter counter;
  // A stream comes with its own size. Once it is set with -1, GetBodySize gives -1 again, although
  // the source set earlier reports 12345.
  data.SetBodyStream(std::make_shared<FakeRead>(counter), -1);
  EXPECT_EQ(data.GetBodySize(), -1);
}

TEST(MethodData, AbortReachesTheStreamAndTheTargetOnly) {
  MethodData empty;
  empty.Abort();  // nothing to abort

  AbortCounter counter;
  MethodData data;
  data.SetBodyStream(std::make_shared<FakeRead>(counter), 10);
  data.SetResponseTarget(std::make_shared<FakeWrite>(counter));
  // Adding a source after the stream does not keep Abort from the stream: the count below still
  // reaches 2, one from each fake.
  data.SetBodySource(std::make_shared<SizedSource>());
  data.Abort();
  EXPECT_EQ(counter.aborts, 2);
}

}  // namespace
}  // namespace HVXClient
