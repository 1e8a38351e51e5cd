// The byte forms of the manager messages.

#include "ipc/messages/ManagerMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ipc/tests/WireText.h"

namespace {

using namespace PipeTag;
using namespace IpcTesting;

// ---- the frames the peers agree on ----

TEST(ManagerMessageBytes, RefreshNotificationIsTheFortySixByteFrame) {
  // A frame is a length of four bytes, lowest byte first, and then the text. 0x2A is 42, the size
  // of the text, and with the four length bytes this makes 46.
  const std::string frame = Frame(CHVXReqNotifyRefresh());
  EXPECT_EQ(frame, std::string("\x2A\x00\x00\x00", 4) + "22 serialization::archive 5 49 1 0\n0 1 0\n1");
  EXPECT_EQ(frame.size(), 46u);
  EXPECT_NE(ReadAs<CHVXReqNotifyRefresh>(frame), nullptr);
}

TEST(ManagerMessageBytes, CanSyncRequestIsTheFiftyEightByteText) {
  // 0x3A is 58: 44 characters up to and including the space after the count 7, then 14 bytes for
  // the seven UTF-16 characters of the path. The strings are built with explicit sizes because
  // they contain zero bytes.
  const std::string frame = Frame(CHVXReqCanSync(L"D:\\Data"));
  EXPECT_EQ(frame, std::string("\x3A\x00\x00\x00", 4) + "22 serialization::archive 5 3 1 0\n0 1 0\n1 7 " +
                       std::string("D\0:\0\\\0D\0a\0t\0a\0", 14));
  EXPECT_EQ(frame.size(), 4u + 58u);
  const auto back = ReadAs<CHVXReqCanSync>(frame);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_path, L"D:\\Data");
}

// The wire order of every class with more than one field, or with a record.
struct FieldOrder {
  // Becomes the last part of the test's name, so it must be unique among the rows and made of
  // letters, digits or underscores.
  const char* name;
  std::shared_ptr<const CHVXRequestBase> message;
  std::string text;
};

// GoogleTest finds this function by argument lookup and prints a row by its name; otherwise it
// would dump the row's raw bytes.
void PrintTo(const FieldOrder& row, std::ostream* out) { *out << row.name; }

const Common::DateTime kVersion(Common::Date(2014, 3, 29), Common::Time(19, 13, 30, 500000));
// A date-time with the three preambles of its first occurrence in a message.
const std::string kFirstVersionTokens = " 0 0 0 0 2014 3 29 0 0 19 13 30 500000";

template <class T, class... Args>
std::shared_ptr<const CHVXRequestBase> Make(Args&&... args) {
  return std::make_shared<const T>(std::forward<Args>(args)...);
}

// Builds the expected text by hand for each row, so a change in the order or number of the fields
// shows up even if writing and reading change together. Neighbouring fields mostly get different
// values, so that an exchange is visible. CheckPathExistence spells out its header because its
// base part is written differently from the others.
std::vector<FieldOrder> FieldOrders() {
  const TUploadData upload(-2, L"f", L"/d", L"L", true, {L"a", L"b"}, L"s", true);
  // Two entries are needed to show that the preambles are written once. The first entry carries
  // them with its date-time, while the second, with an empty date-time, adds just seven zeros:
  // three for the date and four for the time.
  const TCopyMoveData copy(5, L"sf", L"/s/", L"tf", L"/t/", L"SL", L"TL",
                           {{L"a", kVersion, L"a2"}, {L"b", Common::DateTime(), L"b2"}}, TCopyMoveData::CopyVersions);

  CHVXReqLogEvent::Event event(55, 1, L"/a", L"", L"t");
  // The size has no place in this constructor, so it is set afterwards; it is the 7 between the
  // text and the issuer in the LogEvent row.
  event.m_size = 7;

  return {
      {"IsLoggedWithoutLogin", Make<CHVXResIsLogged>(),
       MessageText(2, " 0" + W(L"") + W(L"") + W(L"") + W(L"") + " 0 0" + W(L"") + " 5")},
      {"IsLogged", Make<CHVXResIsLogged>(true, L"m", L"o", L"s", L"t", HVXClient::LoginError(L"e", 7)),
       MessageText(2, " 1" + W(L"m") + W(L"o") + W(L"s") + W(L"t") + " 0 0" + W(L"e") + " 7")},
      // Two rows, so that any two flags exchanged show in one of them.
      {"CanSync", Make<CHVXResCanSync>(true, false, false, true), MessageText(4, " 1 0 0 1")},
      {"CanSyncOtherFlags", Make<CHVXResCanSync>(true, true, false, false), MessageText(4, " 1 1 0 0")},
      // The job record, then its own fields; the file list is a collection record.
      {"UploadFiles", Make<CHVXReqUploadFiles>(upload),
       MessageText(5, " 0 0 -2" + W(L"f") + W(L"/d") + W(L"L") + " 1 0 0 2 0" + W(L"a") + W(L"b") + W(L"s") + " 1")},
      {"FileStreamOfUnknownSize", Make<CHVXReqGetFileStream>(L"f", L"p", -1),
       MessageText(7, W(L"f") + W(L"p") + " -1")},
      {"FileVersionStream", Make<CHVXReqGetFileVersionStream>(L"f", L"p", kVersion, 9),
       MessageText(8, W(L"f") + W(L"p") + kFirstVersionTokens + " 9")},
      {"FileStreamBegin", Make<CHVXResGetFileStreamBegin>(L"\\\\.\\pipe\\HVXDataPipe7"),
       MessageText(9, W(L"\\\\.\\pipe\\HVXDataPipe7"))},
      {"CreateMirrorPath", Make<CHVXReqGetCreateMirrorPath>(L"f", L"p", 3), MessageText(17, W(L"f") + W(L"p") + " 3")},
      // Entry, date-time, date and time preambles before the first entry only.
      {"CopyMoveWithTwoEntries", Make<CHVXReqCopyMove>(copy),
       MessageText(23, " 0 0 5" + W(L"sf") + W(L"/s/") + W(L"tf") + W(L"/t/") + W(L"SL") + W(L"TL") + " 0 0 2 0 0 0" +
                           W(L"a") + kFirstVersionTokens + W(L"a2") + W(L"b") + " 0 0 0 0 0 0 0" + W(L"b2") + " 2")},
      {"AddMirror", Make<CHVXReqAddMirror>(L"/p", CHVXReqAddMirror::RemoteToLocal), MessageText(29, W(L"/p") + " 2")},
      {"IsPathInMirror", Make<CHVXResIsPathInMirror>(5, true, false), MessageText(32, " 5 1 0")},
      {"ResourceACLLevel", Make<CHVXReqGetResourceACLLevel>(L"f", CHVXReqGetResourceACLLevel::kFilespace),
       MessageText(33, W(L"f") + " 1")},
      // The template base part: untracked, no object number; then the root part.
      {"CheckPathExistence", Make<CHVXReqCheckPathExistence>(L"f", L"p", true),
       "22 serialization::archive 5 39 1 0\n0 0 0 1 0\n1" + W(L"f") + W(L"p") + " 1"},
      {"ShowFileVersions",
       Make<CHVXReqShowFileVersions>(L"f", L"/d", L"n", L"L", std::numeric_limits<std::int64_t>::min()),
       MessageText(43, W(L"f") + W(L"/d") + W(L"n") + W(L"L") + " -9223372036854775808")},
      {"ProgressInfo", Make<CHVXResGetProgressInfo>(true, Common::Progress{5, -1}), MessageText(46, " 1 0 0 5 -1")},
      {"SyncFolderChanged", Make<CHVXReqNotifySyncFolderChanged>(L"/r", L"/r/c", true),
       MessageText(53, W(L"/r") + W(L"/r/c") + " 1")},
      {"LogEvent", Make<CHVXReqLogEvent>(event, L"Issuer", L"i"),
       MessageText(55, " 0 0 55 1" + W(L"/a") + W(L"") + W(L"t") + " 7" + W(L"Issuer") + W(L"i"))},
  };
}

// Runs one test for each row of FieldOrders, so a broken message class is reported under its own
// name without hiding the others.
class ManagerMessageWireOrder : public testing::TestWithParam<FieldOrder> {};

TEST_P(ManagerMessageWireOrder, FieldsGoInTheirOrder) {
  const std::string text = Text(*GetParam().message);
  EXPECT_EQ(text, GetParam().text);
  // And the text reads back to the same text.
  IpcTesting::MemoryReader reader(Frame(*GetParam().message));
  // Writing the message that was read and comparing the texts covers each written field, without
  // needing a comparison operator on the message classes. A field loaded into the wrong member
  // would be written back in the wrong place.
  EXPECT_EQ(Text(*ReadMessage(reader)), text);
}

// The last argument turns a row's name into the test's suffix, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Classes, ManagerMessageWireOrder, testing::ValuesIn(FieldOrders()),
                         [](const testing::TestParamInfo<FieldOrder>& info) { return std::string(info.param.name); });

TEST(ManagerMessageBytes, LogEventLosesItsExceptionOnTheWay) {
  // The exception sets the level to Error when the event is built. The level is sent as a number,
  // so it survives the trip although the exception does not.
  CHVXReqLogEvent::Event event(50, L"/a", std::make_shared<Common::ExAbort>());
  const auto back = ReadAs<CHVXReqLogEvent>(Frame(CHVXReqLogEvent(event, L"Issuer", L"i")));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_event.m_exception, nullptr);
  EXPECT_EQ(back->m_event.m_level, CHVXReqLogEvent::Event::Error);
  EXPECT_EQ(back->m_event.GetPath(), L"/a");
}

TEST(ManagerMessageBytes, ReceivedProgressIsStampedByTheReceiver) {
  Common::Progress old{1, 2};
  // The stamp is moved back by a year, so a received stamp that is later cannot have come from the
  // sender. The text carries just the two progress numbers, as the ProgressInfo row shows with "5
  // -1".
  old.stamp -= std::chrono::hours(24 * 365);
  const auto back = ReadAs<CHVXResGetProgressInfo>(Frame(CHVXResGetProgressInfo(true, old)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_progress.done, 1);
  EXPECT_GT(back->m_progress.stamp, old.stamp);
}

}  // namespace
