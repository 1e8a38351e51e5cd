/*
 * Pins the archive text of the message templates and of the error response, then reads the
 * messages back and compares their fields. Each template is instantiated with local tag types and
 * registered in a small table, whose order of registration gives the class numbers in the expected
 * texts. The error response tests use the shared system table instead.
 */
#include "ipc/messages/MessageTemplates.h"

#include <gtest/gtest.h>

#include <string>

#include "ipc/MessageFraming.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/tests/MemoryStreams.h"
#include "ipc/tests/SampleMessages.h"

namespace {

using namespace IpcTesting;

struct Tag {};
struct OtherTag {};
// Result decides what CHVXResAPIMethod carries for this tag, here a TwoPart.
struct MethodTag {
  using Result = TwoPart;
};

PipeArchive::ClassTable TemplateTable() {
  PipeArchive::ClassTable table;
  // Numbers follow the order of these calls, from 0 for the first to 8 for the last. A new class
  // belongs at the end, or the numbers expected below shift.
  table.Add<CHVXReqNoParams<Tag>>()
      .Add<CHVXReqFSpacePath<Tag>>()
      .Add<CHVXReqFSpacePathPath<Tag>>()
      .Add<CHVXReqFSpaceMultiplePath<Tag>>()
      .Add<CHVXResNoResult<Tag>>()
      .Add<CHVXResBool<Tag>>()
      .Add<CHVXResPath<Tag>>()
      .Add<CHVXResAPIMethod<MethodTag>>()
      .Add<CHVXReqNoParams<OtherTag>>();
  return table;
}

// The archive text of a framed message (the frame without its length).
std::string TextOf(const CHVXRequestBase& message, const PipeArchive::ClassTable& table) {
  MemoryWriter writer;
  WriteMessage(message, writer, table);
  return writer.Data().substr(4);
}

template <class T>
std::unique_ptr<T> RoundTrip(const T& message, const PipeArchive::ClassTable& table) {
  MemoryWriter writer;
  WriteMessage(message, writer, table);
  MemoryReader reader(writer.Data());
  // ReadMessage returns the root type. The conversion to T shows that the number in the text led
  // back to the class that was sent.
  auto back = As<T>(ReadMessage(reader, table));
  EXPECT_NE(back, nullptr);
  return back;
}

// The tokens between the class number and the first field, the same for each class tested here.
const std::string kRoot = " 1 0\n0 1 0\n1";

TEST(MessageTemplates, FieldsGoInWireOrder) {
  const auto table = TemplateTable();
  const std::string head = "22 serialization::archive 5 ";
  EXPECT_EQ(TextOf(CHVXReqNoParams<Tag>(), table), head + "0" + kRoot);
  EXPECT_EQ(TextOf(CHVXReqFSpacePath<Tag>(L"fs", L"/a"), table),
            head + "1" + kRoot + " 2 " + Utf16Bytes(u"fs") + " 2 " + Utf16Bytes(u"/a"));
  EXPECT_EQ(TextOf(CHVXReqFSpacePathPath<Tag>(L"fs", L"/a", L"/b"), table),
            head + "2" + kRoot + " 2 " + Utf16Bytes(u"fs") + " 2 " + Utf16Bytes(u"/a") + " 2 " + Utf16Bytes(u"/b"));
  // The list puts two zeros, its count of 2 and another zero before its strings. The empty second
  // path is a 0 and its separator, with no bytes after them.
  EXPECT_EQ(TextOf(CHVXReqFSpaceMultiplePath<Tag>(L"fs", {L"/a", L""}), table),
            head + "3" + kRoot + " 2 " + Utf16Bytes(u"fs") + " 0 0 2 0 2 " + Utf16Bytes(u"/a") + " 0 ");
  EXPECT_EQ(TextOf(CHVXResNoResult<Tag>(), table), head + "4" + kRoot);
  EXPECT_EQ(TextOf(CHVXResBool<Tag>(true), table), head + "5" + kRoot + " 1");
  EXPECT_EQ(TextOf(CHVXResPath<Tag>(L"/p"), table), head + "6" + kRoot + " 2 " + Utf16Bytes(u"/p"));
  // The four zeros come before the first value only: the second part adds 3 and 4 with no zeros of
  // its own.
  EXPECT_EQ(TextOf(CHVXResAPIMethod<MethodTag>(TwoPart{{1, 2}, {3, 4}}), table),
            head + "7" + kRoot + " 0 0 0 0 1 2 3 4");
}

TEST(MessageTemplates, EachTagIsAClassOfItsOwn) {
  const auto table = TemplateTable();
  // The tags are empty, so only the template argument tells the two classes apart; they get the
  // numbers 0 and 8.
  EXPECT_NE(table.NumberOf(typeid(CHVXReqNoParams<Tag>)), table.NumberOf(typeid(CHVXReqNoParams<OtherTag>)));
  EXPECT_NE(RoundTrip(CHVXReqNoParams<OtherTag>(), table), nullptr);
}

TEST(MessageTemplates, DefaultsAndFieldsSurviveTheRoundTrip) {
  const auto table = TemplateTable();
  // Line breaks and spaces also separate tokens, so these paths survive only because a string is
  // read by its character count and not up to the next blank.
  EXPECT_EQ(RoundTrip(CHVXReqFSpacePathPath<Tag>(L"fs", L"a\nb", L" c "), table)->m_path2, L" c ");
  EXPECT_EQ(RoundTrip(CHVXReqFSpaceMultiplePath<Tag>(L"fs", {L"x", L"", L"z"}), table)->m_paths,
            (std::vector<std::wstring>{L"x", L"", L"z"}));
  EXPECT_TRUE(RoundTrip(CHVXReqFSpaceMultiplePath<Tag>(), table)->m_paths.empty());
  EXPECT_FALSE(RoundTrip(CHVXResBool<Tag>(), table)->m_value);
  EXPECT_TRUE(RoundTrip(CHVXResBool<Tag>(true), table)->m_value);
  EXPECT_EQ(RoundTrip(CHVXResAPIMethod<MethodTag>(TwoPart{{5, 6}, {7, 8}}), table)->m_result,
            (TwoPart{{5, 6}, {7, 8}}));
}

TEST(ResponseError, MessageThenTheEmptyDetailAsZeroAndItsSeparator) {
  const std::string text = TextOf(CHVXResponseError(L"Failed"), MessageClassTable());
  EXPECT_EQ(text, "22 serialization::archive 5 0" + kRoot + " 6 " + Utf16Bytes(u"Failed") + " 0 ");
}

TEST(ResponseError, DetailIsANarrowString) {
  CHVXResponseError error(L"Login failed");
  error.m_detail = "MAX_LOGINS_EXCEEDS";
  const std::string text = TextOf(error, MessageClassTable());
  // The tail is a space, the count 18, a space and 18 single bytes, 22 in all. As a wide string
  // the detail would take 36 bytes after the count.
  EXPECT_EQ(text.substr(text.size() - 22), " 18 MAX_LOGINS_EXCEEDS");
  const auto back = RoundTrip(error, MessageClassTable());
  EXPECT_EQ(back->m_message, L"Login failed");
  EXPECT_EQ(back->m_detail, "MAX_LOGINS_EXCEEDS");
}

TEST(MessageTypes, ErrorResponseIsTheFirstClassAndTheRootFollowsTheList) {
  const auto& table = MessageClassTable();
  EXPECT_EQ(table.NumberOf(typeid(CHVXResponseError)), 0);
  // An unregistered type has the number -1, so this shows both that the root is registered and
  // that it comes after the error response.
  EXPECT_GT(table.NumberOf(typeid(CHVXRequestBase)), 0);
  EXPECT_EQ(&table, &MessageClassTable());  // built once
}

}  // namespace
