// The message catalogue as a whole: every class's number, every class written and read back, and the
// reader's bounds on every class.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "ipc/MessageFraming.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/tests/MessageSamples.h"
#include "ipc/tests/WireText.h"

namespace {

using namespace IpcTesting;

// Calls f(std::integral_constant<std::size_t, I>()) for I from 0 to N - 1.
template <std::size_t N, class F>
void ForEachIndex(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<std::size_t, I>()), ...); }
  (std::make_index_sequence<N>());
}

// ---- class numbers ----

template <class Classes>
void ExpectNumberedFrom(int first) {
  const PipeArchive::ClassTable& table = MessageClassTable();
  ForEachIndex<std::tuple_size_v<Classes>>([&](auto position) {
    const std::type_index type = typeid(std::tuple_element_t<position, Classes>);
    const int number = first + static_cast<int>(position);
    EXPECT_EQ(table.NumberOf(type), number) << type.name();
    const PipeArchive::ClassTable::Entry* entry = table.Find(number);
    ASSERT_NE(entry, nullptr) << "number " << number;
    EXPECT_EQ(entry->type, type) << "number " << number;
  });
}

TEST(MessageNumbers, ManagerMessagesAreZeroToFiftyEight) {
  static_assert(std::tuple_size_v<ManagerMessages> == 59);
  ExpectNumberedFrom<ManagerMessages>(kFirstManagerMessage);
}

TEST(MessageNumbers, WebApiMessagesAreFiftyNineToNinetySix) {
  static_assert(std::tuple_size_v<WebApiMessages> == 38);
  ExpectNumberedFrom<WebApiMessages>(kFirstWebApiMessage);
}

TEST(MessageNumbers, MirrorMessagesAreNinetySevenToOneHundredTwentyFour) {
  static_assert(std::tuple_size_v<MirrorClasses> == 28);
  ExpectNumberedFrom<MirrorClasses>(kFirstMirrorClass);
}

// A class registered again keeps its first number, and the class registered after it takes the next
// number without a gap; the root takes the number after the last class.
TEST(MessageNumbers, RepeatedRegistrationsConsumeNoNumber) {
  const PipeArchive::ClassTable& table = MessageClassTable();
  struct Repeat {
    std::type_index repeated;
    int number;
    std::type_index before;
    std::type_index after;
    int afterNumber;
  };
  const Repeat repeats[] = {
      {typeid(CHVXResIsLogged), 2, typeid(CHVXReqNoParams<LoginMethod>), typeid(CHVXReqNoParams<LogoffMethod>), 60},
      {typeid(CHVXResNoResult<GetFileMethod>), 10, typeid(CHVXReqGetFile), typeid(CHVXReqGetDeletedEntries), 89},
      {typeid(CHVXResMirrorOperation), 99, typeid(CHVXReqMirrorAdd), typeid(CHVXReqMirrorGetList), 101},
  };
  for (const Repeat& repeat : repeats) {
    EXPECT_EQ(table.NumberOf(repeat.repeated), repeat.number) << repeat.repeated.name();
    EXPECT_EQ(table.NumberOf(repeat.before), repeat.afterNumber - 1) << repeat.before.name();
    EXPECT_EQ(table.NumberOf(repeat.after), repeat.afterNumber) << repeat.after.name();
  }
  EXPECT_EQ(table.NumberOf(typeid(CHVXRequestBase)), kClassCount);
  EXPECT_EQ(table.Find(kClassCount + 1), nullptr);
}

TEST(MessageNumbers, RecordsAndBasePartsHaveNoNumber) {
  const PipeArchive::ClassTable& table = MessageClassTable();
  const std::type_index unnumbered[] = {
      typeid(CHVXReqFSpacePath<CheckPathExistence>),
      typeid(CHVXReqFSpacePath<DirMethod>),
      typeid(CHVXReqFSpacePath<GetDeletedEntriesMethod>),
      typeid(CHVXReqFSpacePathPath<UndeleteEntryMethod>),
      typeid(CHVXResAPIMethod<GetFileVersionsMethod>),
      typeid(TUploadData),
      typeid(CHVXReqLogEvent::Event),
      typeid(LogEventData),
      typeid(Records::DirEntry),
      typeid(Records::MemberResult),
      typeid(HVXSync::PeriodicTransferStatistic),
      typeid(CHVXResGetObserverStats::Stat),
  };
  for (const std::type_index& type : unnumbered) EXPECT_EQ(table.NumberOf(type), -1) << type.name();
}

// The folder record has a number, so that it is tracked, but no message is one.
TEST(MessageNumbers, TheFolderRecordIsNoMessage) {
  const PipeArchive::ClassTable::Entry* entry = MessageClassTable().Find(kFirstMirrorClass);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->load, nullptr);
  try {
    Read(FrameOf(MessageText(kFirstMirrorClass, "")));
    FAIL() << "read a folder record as a message";
  } catch (const PipeArchive::ArchiveError& e) {
    EXPECT_EQ(e.GetCode(), PipeArchive::ArchiveError::UnregisteredCast);
  }
}

// ---- every class, written and read back ----

template <class Tuple>
struct AsTypes;
template <class... T>
struct AsTypes<std::tuple<T...>> {
  using type = testing::Types<T...>;
};

template <class T>
class MessageRoundTrip : public testing::Test {};
TYPED_TEST_SUITE(MessageRoundTrip, AsTypes<AllMessages>::type);

TYPED_TEST(MessageRoundTrip, EveryFieldComesBackEqual) {
  using S = Sample<TypeParam>;
  for (const TypeParam& sent : S::Make()) {
    const std::string frame = Frame(sent);
    const auto received = ReadAs<TypeParam>(frame);
    ASSERT_NE(received, nullptr) << "read back as another class";
    EXPECT_EQ(S::Fields(*received), S::Fields(sent));
    EXPECT_EQ(Frame(*received), frame);
  }
}

TYPED_TEST(MessageRoundTrip, TheFirstSampleSetsEveryField) {
  using S = Sample<TypeParam>;
  const TypeParam empty{};
  const auto sample = S::Make().front();
  const auto set = S::Fields(sample);
  const auto unset = S::Fields(empty);
  ForEachIndex<std::tuple_size_v<decltype(set)>>(
      [&](auto field) { EXPECT_NE(std::get<field>(set), std::get<field>(unset)) << "field " << field; });
}

template <class R>
class SampleRecord : public testing::Test {};
TYPED_TEST_SUITE(SampleRecord, AsTypes<SampleRecords>::type);

// So that a member that a serializer leaves out cannot come back equal by being at its default.
TYPED_TEST(SampleRecord, SetsEveryMember) {
  using S = RecordSample<TypeParam>;
  const TypeParam empty{};
  const TypeParam full = S::Full();
  const auto set = S::Members(full);
  const auto unset = S::Members(empty);
  ForEachIndex<std::tuple_size_v<decltype(set)>>(
      [&](auto member) { EXPECT_NE(std::get<member>(set), std::get<member>(unset)) << "member " << member; });
}

// ---- the reader's bounds ----

// Reads the frame: it is a message, which then writes back to a text that reads back to the same text,
// or it is refused with an archive error. Anything else (another failure, a crash, an allocation beyond
// the bytes) is a fault.
void ExpectMessageOrArchiveError(const std::string& frame) {
  std::unique_ptr<CHVXRequestBase> message;
  try {
    message = Read(frame);
  } catch (const PipeArchive::ArchiveError&) {
    return;
  }
  const std::string again = Frame(*message);
  EXPECT_EQ(Frame(*Read(again)), again);
}

// Where a decimal token starts: after a separator (string bytes that look like one are damaged as well,
// which is just as good a test).
std::vector<std::size_t> TokenStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const bool digit = (text[i] >= '0' && text[i] <= '9') || text[i] == '-';
    if (digit && (text[i - 1] == ' ' || text[i - 1] == '\n')) starts.push_back(i);
  }
  return starts;
}

std::size_t TokenEnd(const std::string& text, std::size_t start) {
  std::size_t end = start + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end;
}

// Counts, lengths, numbers and versions that claim far more than the frame holds, or do not fit.
const char* const kHugeTokens[] = {"4294967295",           "4294967296",
                                   "9223372036854775807",  "18446744073709551615",
                                   "-9223372036854775808", "340282366920938463463374607431768211456"};

TYPED_TEST(MessageRoundTrip, EveryHugeTokenIsReadOrRefused) {
  for (const TypeParam& sent : Sample<TypeParam>::Make()) {
    const std::string text = Text(sent);
    for (const std::size_t start : TokenStarts(text)) {
      for (const char* huge : kHugeTokens) {
        std::string damaged = text;
        damaged.replace(start, TokenEnd(text, start) - start, huge);
        ExpectMessageOrArchiveError(FrameOf(damaged));
      }
    }
  }
}

TYPED_TEST(MessageRoundTrip, EveryTruncationIsReadOrRefused) {
  for (const TypeParam& sent : Sample<TypeParam>::Make()) {
    const std::string text = Text(sent);
    for (std::size_t length = 0; length < text.size(); ++length) {
      ExpectMessageOrArchiveError(FrameOf(text.substr(0, length)));
    }
  }
}

// A listing of folders inside folders: each level is an entry and its list of children.
CHVXResAPIMethod<DirMethod> NestedListing(int levels) {
  Records::DirEntry entry;
  for (int level = 0; level < levels; ++level) {
    Records::DirEntry parent;
    parent.entries.push_back(std::move(entry));
    entry = std::move(parent);
  }
  return CHVXResAPIMethod<DirMethod>(Records::DirEntryList{{std::move(entry)}});
}

TEST(MessageBounds, ListingsNestUpToTheArchiveLimit) {
  const auto back = ReadAs<CHVXResAPIMethod<DirMethod>>(Frame(NestedListing(500)));
  ASSERT_NE(back, nullptr);
  const Records::DirEntry* entry = &back->m_result.entries.front();
  int depth = 0;
  while (!entry->entries.empty()) {
    entry = &entry->entries.front();
    ++depth;
  }
  EXPECT_EQ(depth, 500);

  try {
    Read(Frame(NestedListing(600)));
    FAIL() << "read a listing nested beyond the limit";
  } catch (const PipeArchive::ArchiveError& e) {
    EXPECT_EQ(e.GetCode(), PipeArchive::ArchiveError::NestingTooDeep);
  }
}

// ---- the fuzz target's seed corpus ----

namespace fs = std::filesystem;

// HVX_WRITE_PIPE_CORPUS=1 writes the first sample of every class into the corpus folder.
void WriteCorpus(const fs::path& folder) {
  ForEachIndex<std::tuple_size_v<AllMessages>>([&](auto position) {
    using T = std::tuple_element_t<position, AllMessages>;
    const int number = MessageClassTable().NumberOf(typeid(T));
    char name[16];
    std::snprintf(name, sizeof name, "class-%03d", number);
    std::ofstream(folder / name, std::ios::binary) << Frame(Sample<T>::Make().front());
  });
}

TEST(FuzzCorpus, HoldsAFrameOfEveryMessageClass) {
  const fs::path folder = HVX_PIPE_CORPUS_DIR;
  if (std::getenv("HVX_WRITE_PIPE_CORPUS") != nullptr) WriteCorpus(folder);

  std::set<int> found;
  for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      const auto message = Read(frame);
      found.insert(MessageClassTable().NumberOf(typeid(*message)));
    } catch (const PipeArchive::ArchiveError&) {
      // A seed of the sample classes of the archive tests.
    }
  }
  std::set<int> expected;
  for (int number = 0; number < kClassCount; ++number) {
    if (number != kFirstMirrorClass) expected.insert(number);
  }
  EXPECT_EQ(found, expected) << "write the corpus again with HVX_WRITE_PIPE_CORPUS=1";
}

}  // namespace
