#include "ipc/PipeArchive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ipc/messages/DateTimeWire.h"
#include "ipc/tests/SampleMessages.h"
#include "testing/support/ExpectThrows.h"

namespace {

using TestSupport::ExpectThrows;

using PipeArchive::ArchiveError;
using namespace IpcTesting;

std::string Encode(const CHVXRequestBase& message, const PipeArchive::ClassTable& table) {
  std::string text;
  PipeArchive::OutArchive archive(text);
  archive.RegisterClasses(table);
  archive.SaveMessage(message);
  return text;
}

std::unique_ptr<CHVXRequestBase> Decode(const std::string& text, const PipeArchive::ClassTable& table) {
  PipeArchive::InArchive archive(text);
  archive.RegisterClasses(table);
  return archive.LoadMessage();
}

template <class T>
std::unique_ptr<T> DecodeAs(const std::string& text, const PipeArchive::ClassTable& table) {
  auto message = As<T>(Decode(text, table));
  EXPECT_NE(message, nullptr) << "read back as another class";
  return message;
}

std::optional<ArchiveError::Code> DecodeError(const std::string& text, const PipeArchive::ClassTable& table) {
  try {
    Decode(text, table);
  } catch (const ArchiveError& e) {
    return e.GetCode();
  }
  return std::nullopt;
}

// The header, a message of class `number` and its root part; `fields` follows.
std::string MessageText(int number, const std::string& fields = "") {
  return "22 serialization::archive 5 " + std::to_string(number) + " 1 0\n0 1 0\n1" + fields;
}

// The fields of a default Everything.
const std::string kEmptyEverything =
    " 0 0 0 0 0  0  1" + std::string(" 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0") + " 0 0 0  0 0 0 0";

// ---- byte form ----

TEST(ArchiveByteForm, MessageWithoutFieldsIsHeaderPointerAndRootPart) {
  const std::string text = Encode(NoFields<49>(), ExampleTable());
  EXPECT_EQ(text, "22 serialization::archive 5 49 1 0\n0 1 0\n1");
  EXPECT_EQ(text.size(), 42u);
  EXPECT_NE(DecodeAs<NoFields<49>>(text, ExampleTable()), nullptr);
}

TEST(ArchiveByteForm, WideStringIsUnitCountSpaceAndLittleEndianUnits) {
  const std::string text = Encode(OnePath(L"D:\\Data"), ExampleTable());
  EXPECT_EQ(text, MessageText(3, " 7 " + Utf16Bytes(u"D:\\Data")));
  EXPECT_EQ(text.size(), 58u);
  EXPECT_EQ(DecodeAs<OnePath>(text, ExampleTable())->m_path, L"D:\\Data");
}

TEST(ArchiveByteForm, StringBytesAreDataWhateverTheyHold) {
  // A line feed, blanks at both ends and a character outside the BMP (a surrogate pair: two units).
  const std::wstring path = L" a\nb \U0001F600 ";
  const std::string text = Encode(OnePath(path), ExampleTable());
  EXPECT_EQ(text, MessageText(3, " 8 " + Utf16Bytes(u" a\nb \U0001F600 ")));
  EXPECT_EQ(DecodeAs<OnePath>(text, ExampleTable())->m_path, path);
}

TEST(ArchiveByteForm, EmptyStringIsZeroAndItsSeparator) {
  Derived message(L"", L"p", 2);
  const std::string text = Encode(message, RichTable());
  // Derived, its untracked template base part "0 0", the root part, then "" "p" 2: the empty string's
  // separator plus the next token's makes two blanks.
  EXPECT_EQ(text, "22 serialization::archive 5 3 1 0\n0 0 0 1 0\n1 0  1 " + Utf16Bytes(u"p") + " 2");
  auto back = DecodeAs<Derived>(text, RichTable());
  EXPECT_EQ(back->m_filespaceId, L"");
  EXPECT_EQ(back->m_path, L"p");
  EXPECT_EQ(back->m_mode, 2);
}

TEST(ArchiveByteForm, NumbersAreOneDecimalTokenEach) {
  Everything message;
  message.m_flag = true;
  message.m_int = -2147483647 - 1;
  message.m_unsigned = 4294967295u;
  message.m_int64 = -1;
  message.m_narrow = "ab";
  message.m_colour = Colour::Blue;
  const std::string text = Encode(message, RichTable());
  const std::string start = MessageText(2, " 1 -2147483648 4294967295 -1 2 ab 0  -7 ");
  EXPECT_EQ(text.substr(0, start.size()), start);
  EXPECT_EQ(*DecodeAs<Everything>(text, RichTable()), message);
}

TEST(ArchiveByteForm, LargestSixtyFourBitValuesAreOneToken) {
  Everything message;
  for (std::int64_t value : {INT64_MIN, INT64_MAX, std::int64_t(4294967296)}) {
    message.m_int64 = value;
    const std::string text = Encode(message, RichTable());
    EXPECT_NE(text.find(" 0 0 0 " + std::to_string(value) + " 0 "), std::string::npos) << text;
    EXPECT_EQ(DecodeAs<Everything>(text, RichTable())->m_int64, value);
  }
}

TEST(ArchiveByteForm, RecordPreamblesComeOnceForEachClass) {
  Everything message;
  message.m_twoParts = {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}};
  const std::string text = Encode(message, RichTable());
  // vector preamble, count 2, element version 0; TwoPart's preamble, Stamp's once; later records bare.
  const std::string expected = " 0 0 2 0 0 0 0 0 1 2 3 4 5 6 7 8 ";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(*DecodeAs<Everything>(text, RichTable()), message);
}

TEST(ArchiveByteForm, EmptyCollectionStillWritesItsPreambleCountAndVersion) {
  Everything message;
  const std::string text = Encode(message, RichTable());
  // The scalars and two empty strings; then twoParts, list, set, map and the tracked list (each "0 0",
  // count 0, version 0); then the tree: its preamble, an empty name and its empty list.
  EXPECT_EQ(text, MessageText(2, kEmptyEverything));
}

TEST(ArchiveByteForm, MapElementsArePairRecords) {
  Everything message;
  message.m_map = {{L"b", L"2"}, {L"a", L""}};
  const std::string text = Encode(message, RichTable());
  const std::string expected =
      " 0 0 2 0 0 0 1 " + Utf16Bytes(u"a") + " 0  1 " + Utf16Bytes(u"b") + " 1 " + Utf16Bytes(u"2") + " ";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(DecodeAs<Everything>(text, RichTable())->m_map, message.m_map);
}

TEST(ArchiveByteForm, TrackedRecordsCarryAnObjectNumberEachTime) {
  Everything message;
  message.m_tracked = {{1, L"x"}, {2, L""}};
  const std::string text = Encode(message, RichTable());
  // The message is object 0 and its root part object 1; the records follow as 2 and 3.
  const std::string expected = " 0 0 2 0 1 0\n2 1 1 " + Utf16Bytes(u"x") + "\n3 2 0  0 0 ";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(DecodeAs<Everything>(text, RichTable())->m_tracked, message.m_tracked);
}

TEST(ArchiveByteForm, NestedListsOfTheSameTypeCarryNoFurtherPreamble) {
  Everything message;
  message.m_tree = {L"r", {{L"a", {}}, {L"b", {{L"c", {}}}}}};
  const std::string text = Encode(message, RichTable());
  const std::string tree = " 0 0 1 " + Utf16Bytes(u"r") + " 0 0 2 0 1 " + Utf16Bytes(u"a") + " 0 0 1 " +
                           Utf16Bytes(u"b") + " 1 0 1 " + Utf16Bytes(u"c") + " 0 0";
  EXPECT_EQ(text.substr(text.size() - tree.size()), tree);
  EXPECT_EQ(DecodeAs<Everything>(text, RichTable())->m_tree, message.m_tree);
}

TEST(ArchiveByteForm, NarrowStringBytesAreCopiedAsTheyAre) {
  Everything message;
  message.m_narrow = std::string("\0\xff\n 7", 5);
  const std::string text = Encode(message, RichTable());
  EXPECT_NE(text.find(" 5 " + message.m_narrow + " "), std::string::npos);
  EXPECT_EQ(DecodeAs<Everything>(text, RichTable())->m_narrow, message.m_narrow);
}

class TwoTimes : public CHVXRequestBase {
 public:
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_first& m_second;
  }
  Common::DateTime m_first;
  Common::DateTime m_second;
};

TEST(ArchiveByteForm, DateTimePreamblesComeBeforeTheFirstDateTimeOnly) {
  PipeArchive::ClassTable table;
  table.Add<TwoTimes>();
  TwoTimes message;
  message.m_first = Common::DateTime(Common::Date(2014, 3, 29), Common::Time(19, 13, 30, 500000));
  const std::string text = Encode(message, table);
  // date-time, date and time preambles, then the seven fields; the null second value has no preamble.
  EXPECT_EQ(text, MessageText(0, " 0 0 0 0 2014 3 29 0 0 19 13 30 500000 0 0 0 0 0 0 0"));
  const auto back = DecodeAs<TwoTimes>(text, table);
  EXPECT_EQ(back->m_first, message.m_first);
  EXPECT_TRUE(back->m_second.IsNull());
}

// ---- class numbers ----

TEST(ClassTable, ClassesAreNumberedInOrderAndARepeatKeepsItsFirstNumber) {
  PipeArchive::ClassTable table;
  table.Add<NoFields<10>>().Add<NoFields<11>>().Add<NoFields<10>>().Add<NoFields<12>>().Add<NoFields<11>>();
  EXPECT_EQ(table.NumberOf(typeid(NoFields<10>)), 0);
  EXPECT_EQ(table.NumberOf(typeid(NoFields<11>)), 1);
  EXPECT_EQ(table.NumberOf(typeid(NoFields<12>)), 2);
  // The root takes the next number; unknown classes have none.
  EXPECT_EQ(table.NumberOf(typeid(CHVXRequestBase)), 3);
  EXPECT_EQ(table.NumberOf(typeid(NoFields<13>)), -1);
  EXPECT_EQ(Encode(NoFields<12>(), table), MessageText(2));
  EXPECT_NE(DecodeAs<NoFields<12>>(MessageText(2), table), nullptr);
}

// A thread remembers the class it asked last: the answer must still be each table's own.
TEST(ClassTable, EachTableNumbersAClassItsOwnWayWhenOneThreadAsksThemInTurn) {
  PipeArchive::ClassTable first;
  first.Add<NoFields<10>>().Add<NoFields<11>>();
  PipeArchive::ClassTable second;
  second.Add<NoFields<11>>();
  PipeArchive::ClassTable copy = first;
  copy.Add<NoFields<12>>();
  const std::type_info& eleven = typeid(NoFields<11>);
  const std::type_info& twelve = typeid(NoFields<12>);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(first.NumberOf(eleven), 1);
    EXPECT_EQ(second.NumberOf(eleven), 0);
    EXPECT_EQ(copy.NumberOf(eleven), 1);
    EXPECT_EQ(copy.NumberOf(twelve), 2);
    EXPECT_EQ(first.NumberOf(twelve), -1) << "a class added to a copy only";
    EXPECT_EQ(second.NumberOf(twelve), -1);
  }
  // The root's number moves on as classes are added.
  PipeArchive::ClassTable growing;
  growing.Add<NoFields<10>>();
  EXPECT_EQ(growing.NumberOf(typeid(CHVXRequestBase)), 1);
  growing.Add<NoFields<11>>();
  EXPECT_EQ(growing.NumberOf(typeid(CHVXRequestBase)), 2);
  EXPECT_EQ(Encode(NoFields<11>(), second), MessageText(0));
  EXPECT_EQ(Encode(NoFields<11>(), first), MessageText(1));
}

TEST(ClassTable, TheRootItselfCanTravel) {
  const std::string text = Encode(CHVXRequestBase(), ExampleTable());
  EXPECT_EQ(text, "22 serialization::archive 5 50 1 0\n0");
  const auto back = Decode(text, ExampleTable());
  EXPECT_EQ(typeid(*back), typeid(CHVXRequestBase));
}

TEST(ClassTable, WritingAnUnregisteredClassFails) {
  ExpectThrows<ArchiveError>([&] { Encode(NoFields<99>(), ExampleTable()); },
                             [&](const ArchiveError& e) {
                               EXPECT_EQ(e.GetCode(), ArchiveError::UnregisteredClass);
                               EXPECT_STREQ(e.what(), "unregistered class");
                             });
}

// ---- reading hostile or broken text ----

struct BadText {
  const char* name;
  std::string text;
  ArchiveError::Code code;
};

class ArchiveRefuses : public testing::TestWithParam<BadText> {};

TEST_P(ArchiveRefuses, WithTheMatchingError) {
  EXPECT_EQ(DecodeError(GetParam().text, RichTable()), GetParam().code) << GetParam().text;
}

const std::string kHeader = "22 serialization::archive 5 ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveRefuses,
    testing::Values(
        BadText{"Empty", "", ArchiveError::InputStreamError},
        BadText{"WrongSignature", "22 serialization::archivf 5 4 1 0\n0 1 0\n1", ArchiveError::InvalidSignature},
        BadText{"ShortSignature", "4 seri 5 4 1 0\n0 1 0\n1", ArchiveError::InvalidSignature},
        BadText{"SignatureLongerThanText", "99 serialization::archive 5", ArchiveError::InputStreamError},
        BadText{"Version6", "22 serialization::archive 6 4 1 0\n0 1 0\n1", ArchiveError::UnsupportedVersion},
        BadText{"HugeVersion", "22 serialization::archive 99999999999999999999", ArchiveError::InputStreamError},
        BadText{"NoClassNumber", kHeader, ArchiveError::InputStreamError},
        BadText{"UnknownClass", kHeader + "6 1 0\n0 1 0\n1", ArchiveError::UnregisteredClass},
        BadText{"NegativeClass", kHeader + "-2 1 0\n0 1 0\n1", ArchiveError::UnregisteredClass},
        BadText{"NullPointer", kHeader + "-1", ArchiveError::NullMessage},
        BadText{"RecordIsNoMessage", kHeader + "0 1 0\n0 0 ", ArchiveError::UnregisteredCast},
        BadText{"NotANumber", kHeader + "x", ArchiveError::InputStreamError},
        BadText{"TruncatedPreamble", kHeader + "4 1", ArchiveError::InputStreamError},
        BadText{"TrackingFlagTwo", kHeader + "4 2 0\n0 1 0\n1", ArchiveError::InputStreamError},
        BadText{"MessageClassVersionOne", kHeader + "4 1 1\n0 1 0\n1", ArchiveError::UnsupportedClassVersion},
        BadText{"RootPartVersionOne", kHeader + "4 1 0\n0 1 1\n1", ArchiveError::UnsupportedClassVersion},
        BadText{"CollectionVersionThree", MessageText(2, " 0 0 0 0 0  0  1 0 3 0 0"),
                ArchiveError::UnsupportedClassVersion},
        BadText{"ObjectNumberOutOfSequence", kHeader + "4 1 0\n5 1 0\n1", ArchiveError::InvalidObjectId},
        BadText{"RootObjectRepeated", kHeader + "4 1 0\n0 1 0\n0", ArchiveError::InvalidObjectId},
        BadText{"StringLongerThanText", MessageText(1, " 5 ab"), ArchiveError::InputStreamError},
        BadText{"WideStringLongerThanText", MessageText(1, " 9223372036854775807 ab"), ArchiveError::InputStreamError},
        BadText{"StringLengthOverflows", MessageText(1, " 99999999999999999999999 ab"), ArchiveError::InputStreamError},
        BadText{"IntOutOfRange", MessageText(2, " 1 2147483648"), ArchiveError::InputStreamError},
        BadText{"UnsignedNegative", MessageText(2, " 1 0 -1"), ArchiveError::InputStreamError},
        BadText{"CountBeyondText", MessageText(2, " 1 0 0 0 0  1 0 0 1000000 0"), ArchiveError::InputStreamError},
        BadText{"TruncatedField", MessageText(2, " 1 0 0 0 0  1 0 0 2 0 0 0 0 0 1 2 3"),
                ArchiveError::InputStreamError}),
    [](const testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(ArchiveReading, DeepNestingIsRefusedBeforeTheStackRunsOut) {
  // A tree nested far deeper than any folder: every level is a record and a list.
  std::string text = MessageText(2, kEmptyEverything);
  text.resize(text.size() - 4);  // keep the tree's list preamble, drop its count and version
  for (int i = 0; i < 100000; ++i) text += " 1 0 0";
  EXPECT_EQ(DecodeError(text, RichTable()), ArchiveError::NestingTooDeep);
}

// Lists nested to the limit, each claiming as many elements as the text could hold: the room the reader
// makes ahead of the elements stays within a few times the text, where a reservation per claimed count
// took about 20 MB a level. In a process of its own with a 1 GB address space.
TEST(ArchiveReading, ClaimedCountsInNestedListsTakeNoMoreRoomThanTheTextBounds) {
#if defined(HVX_SANITIZED_RUNTIME) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit";
#endif
  std::string text = MessageText(2, kEmptyEverything);
  text.resize(text.size() - 4);  // keep the tree's list preamble, drop its count and version
  for (int i = 0; i < 100000; ++i) text += " 400000 0 0";
  const auto refusedWithinOneGigabyte = [&text] {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    return DecodeError(text, RichTable()) == ArchiveError::NestingTooDeep;
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(refusedWithinOneGigabyte() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ArchiveReading, NestingUpToTheLimitIsRead) {
  Everything message;
  Tree* level = &message.m_tree;
  // Each tree level is a record and a list; the message and the tree's own record take two more.
  for (int i = 0; i < PipeArchive::kMaxNestingDepth / 2 - 2; ++i) {
    level->m_children.push_back({L"x", {}});
    level = &level->m_children.back();
  }
  EXPECT_EQ(*DecodeAs<Everything>(Encode(message, RichTable()), RichTable()), message);
}

TEST(ArchiveReading, SeparatorsMayBeAnyBlankBetweenTokens) {
  const std::string text = "22 serialization::archive\t5\r\n4  1\n0\n0\t1 0 1";
  EXPECT_NE(DecodeAs<NoFields<0>>(text, RichTable()), nullptr);
}

TEST(ArchiveReading, BytesAfterTheObjectAreIgnored) {
  EXPECT_NE(DecodeAs<NoFields<0>>(MessageText(4, " trailing bytes"), RichTable()), nullptr);
}

TEST(ArchiveReading, OldLibraryVersionsHaveNoElementVersion) {
  // Before library version 4 a collection is its count alone.
  using Paths = CHVXReqFSpaceMultiplePath<DerivedTag>;
  PipeArchive::ClassTable table;
  table.Add<Paths>();
  const Paths message(L"f", {L"a", L"b"});
  const std::string fields = " 1 " + Utf16Bytes(u"f") + " 0 0 2 0 1 " + Utf16Bytes(u"a") + " 1 " + Utf16Bytes(u"b");
  ASSERT_EQ(Encode(message, table), MessageText(0, fields));
  const std::string old = "22 serialization::archive 3 0 1 0\n0 1 0\n1 1 " + Utf16Bytes(u"f") + " 0 0 2 1 " +
                          Utf16Bytes(u"a") + " 1 " + Utf16Bytes(u"b");
  EXPECT_EQ(DecodeAs<Paths>(old, table)->m_paths, message.m_paths);
}

TEST(ArchiveReading, TrackingFollowsTheWritersFlag) {
  // A writer that tracks a class we do not register: its object number is read, not taken for data.
  const std::string text =
      MessageText(2, " 0 0 0 0 0  0  1 0 0 1 0 1 0\n2 0 0 9 8 7 6") + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0  0 0 0 0";
  const auto back = DecodeAs<Everything>(text, RichTable());
  ASSERT_EQ(back->m_twoParts.size(), 1u);
  EXPECT_EQ(back->m_twoParts[0], (TwoPart{{9, 8}, {7, 6}}));
}

TEST(ArchiveError, TextsNameTheFailure) {
  EXPECT_STREQ(ArchiveError(ArchiveError::InvalidSignature).what(), "invalid signature");
  EXPECT_STREQ(ArchiveError(ArchiveError::UnsupportedVersion).what(), "unsupported version");
  EXPECT_STREQ(ArchiveError(ArchiveError::InputStreamError).what(), "input stream error");
  EXPECT_STREQ(ArchiveError(ArchiveError::UnsupportedClassVersion).what(), "unsupported class version");
}

}  // namespace
