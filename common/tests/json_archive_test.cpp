/*
 * Pins the exact bytes the JSON archive writes and the rules by which it reads them back. Writing
 * tests collect the output in a StringSink and compare it whole, so indentation, line ends and
 * escapes all count. Reading tests parse text into a JsonRoot, open an archive on it with some
 * flags, and look at which variables were changed or which exception came. In both directions an
 * object is opened first, by hand or by a scope, and each Key names the member that the following
 * Value or BeginObject handles.
 */
#include "common/JsonArchive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// Keeps every byte written, and how many Write calls brought them.
class StringSink final : public IWrite {
 public:
  // Appends by length, so the buffer needs no terminator. The call count lets a test tell
  // immediate writing from buffering.
  void Write(const void* buffer, std::size_t n) override {
    text.append(static_cast<const char*>(buffer), n);
    ++writes;
  }
  void Finish() override {}
  std::int64_t GetPosition() override { return static_cast<std::int64_t>(text.size()); }

  std::string text;
  int writes = 0;
};

// Shaped like a mirror's configuration record.
struct MirrorConf {
  std::wstring localPath;
  std::wstring filespaceId;
  std::wstring remotePath;
  bool isAutomaticSync = false;
  int syncMode = 0;
  // The default is the null date, which the writer prints as 0000-00-00 00:00:00.
  DateTime lastDirChange;

  // Conf is deduced as const MirrorConf here and as plain MirrorConf in Load, so a single list of
  // members serves both directions and cannot drift apart.
  void Save(OutArchive& a) const { Describe(a, *this); }
  void Load(InArchive& a) { Describe(a, *this); }

  // Saving and loading make the same calls, the one with values, the other with references.
  template <class Archive, class Conf>
  static void Describe(Archive& a, Conf& conf) {
    // The order of these calls is the order of members in the output, so changing it means
    // changing kSampleConfText too. The key texts must stay the same for older text to load.
    a.Key("localPath");
    a.Value(conf.localPath);
    a.Key("filespaceId");
    a.Value(conf.filespaceId);
    a.Key("remotePath");
    a.Value(conf.remotePath);
    a.Key("isAutomaticSync");
    a.Value(conf.isAutomaticSync);
    a.Key("syncMode");
    a.Value(conf.syncMode);
    a.Key("lastDirChange");
    a.Value(conf.lastDirChange);
  }
};

// The values exercise the format: backslashes that need escaping, letters outside ASCII, and
// single-digit month, day and time parts that need a leading zero.
MirrorConf SampleConf() {
  MirrorConf conf;
  conf.localPath = L"C:\\Users\\Me\\Sync";
  conf.filespaceId = L"FS-42";
  conf.remotePath = L"/Projects/\u00c9t\u00e9";
  conf.isAutomaticSync = true;
  conf.syncMode = 2;
  conf.lastDirChange = DateTime(Date(2014, 3, 9), Time(8, 5, 9, 0));
  return conf;
}

// Members are indented by one tab per level and lines end in CR LF, also after the closing brace.
// The wide letters come out as UTF-8: U+00C9 as C3 89 and U+00E9 as C3 A9.
const char kSampleConfText[] =
    "{\r\n"
    "\t\"localPath\": \"C:\\\\Users\\\\Me\\\\Sync\",\r\n"
    "\t\"filespaceId\": \"FS-42\",\r\n"
    "\t\"remotePath\": \"/Projects/\xC3\x89t\xC3\xA9\",\r\n"
    "\t\"isAutomaticSync\": true,\r\n"
    "\t\"syncMode\": 2,\r\n"
    "\t\"lastDirChange\": \"2014-03-09 08:05:09\"\r\n"
    "}\r\n";

TEST(OutArchiveJSON, NestedRecordBytes) {
  StringSink sink;
  OutArchiveJSON archive(sink);
  {
    // The scope opens the outer object and closes it at the end of the block, so the text is
    // complete only after that brace.
    OutObjectScope scope(archive);
    archive.Key("a");
    archive.Value(1);
    archive.Key("b");
    // Following a Key, BeginObject makes the new object the value of that member, here "b".
    archive.BeginObject();
    archive.Key("c");
    archive.Value("x");
    archive.EndObject();
  }
  EXPECT_EQ(sink.text,
            "{\r\n"
            "\t\"a\": 1,\r\n"
            "\t\"b\": {\r\n"
            "\t\t\"c\": \"x\"\r\n"
            "\t}\r\n"
            "}\r\n");
}

TEST(OutArchiveJSON, MirrorConfigurationBytes) {
  StringSink sink;
  OutArchiveJSON archive(sink);
  {
    OutObjectScope scope(archive);
    SampleConf().Save(scope.GetArchive());
  }
  EXPECT_EQ(sink.text, kSampleConfText);
}

TEST(OutArchiveJSON, EmptyObjectsAndNumbers) {
  StringSink top;
  OutArchiveJSON empty(top);
  empty.BeginObject();
  empty.EndObject();
  // An object without members has no line break between its braces, but the outermost one is still
  // followed by CR LF.
  EXPECT_EQ(top.text, "{}\r\n");

  StringSink sink;
  OutArchiveJSON archive(sink);
  archive.BeginObject();
  archive.Key("inner");
  archive.BeginObject();
  archive.EndObject();
  archive.Key("big");
  // This is below the 32-bit minimum of -2147483648, so it shows that the 64-bit value is written
  // whole.
  archive.Value(std::int64_t{-5000000000});
  archive.Key("min");
  // Written as a subtraction because 2147483648 does not fit an int: the plain negative literal
  // would have a wider type and might choose another overload.
  archive.Value(-2147483647 - 1);
  archive.Key("no");
  archive.Value(false);
  archive.Key("null date");
  archive.Value(DateTime());
  archive.EndObject();
  EXPECT_EQ(sink.text,
            "{\r\n"
            "\t\"inner\": {},\r\n"
            "\t\"big\": -5000000000,\r\n"
            "\t\"min\": -2147483648,\r\n"
            "\t\"no\": false,\r\n"
            "\t\"null date\": \"0000-00-00 00:00:00\"\r\n"
            "}\r\n");
}

TEST(OutArchiveJSON, EscapesOnlyTheSevenCharacters) {
  StringSink sink;
  OutArchiveJSON archive(sink);
  archive.BeginObject();
  archive.Key("k\"\t");
  // Backspace, tab, line feed, form feed, carriage return, quote and backslash are escaped. The
  // slash, the bytes 0x01 and 0x7F and the UTF-8 letter pass through unchanged.
  archive.Value(std::string("\b\t\n\f\r\"\\ /\x01\x7F\xC3\xA9"));
  archive.Key("w");
  archive.Value(std::wstring(L"tab\there \u00e9"));
  archive.EndObject();
  EXPECT_EQ(sink.text,
            "{\r\n"
            "\t\"k\\\"\\t\": \"\\b\\t\\n\\f\\r\\\"\\\\ /\x01\x7F\xC3\xA9\",\r\n"
            "\t\"w\": \"tab\\there \xC3\xA9\"\r\n"
            "}\r\n");
}

TEST(OutArchiveJSON, WritesAsEachCallComes) {
  StringSink sink;
  OutArchiveJSON archive(sink);
  archive.BeginObject();
  // The line break waits for the first Key, which is what lets an empty object come out as {}.
  EXPECT_EQ(sink.text, "{");
  archive.Key("a");
  EXPECT_EQ(sink.text, "{\r\n\t\"a\": ");
  archive.Value(1);
  // Three calls gave three writes: nothing is held back, and each call's text goes out in one
  // piece.
  EXPECT_EQ(sink.writes, 3);
}

TEST(OutObjectScope, LeftByAnExceptionDoesNotCloseTheObject) {
  StringSink sink;
  OutArchiveJSON archive(sink);
  EXPECT_THROW(
      {
        OutObjectScope scope(archive);
        archive.Key("a");
        throw std::runtime_error("serializer failed");
      },
      std::runtime_error);
  // The text stops right after the key. No closing brace is added while the exception passes, so a
  // half-written record does not end like a finished one.
  EXPECT_EQ(sink.text, "{\r\n\t\"a\": ");
}

TEST(ArchivesUnbalanced, EndObjectWithoutBeginIsALogicError) {
  StringSink sink;
  OutArchiveJSON out(sink);
  EXPECT_THROW(out.EndObject(), std::logic_error);
  const JsonRoot root = JsonRoot::Parse(std::string_view("{}"));
  InArchiveJSON in(root.Get(), 0);
  EXPECT_THROW(in.EndObject(), std::logic_error);
}

// conf arrives by value and supplies the starting values, so a caller can see which members
// survive a load, and its own record stays untouched. The root is declared before the archive and
// so is destroyed after it.
MirrorConf LoadConf(const std::string& text, int flags, MirrorConf conf = MirrorConf()) {
  const JsonRoot root = JsonRoot::Parse(text);
  InArchiveJSON archive(root.Get(), flags);
  InObjectScope scope(archive);
  conf.Load(scope.GetArchive());
  return conf;
}

TEST(InArchiveJSON, ReadsBackWhatWasWritten) {
  const MirrorConf conf = LoadConf(kSampleConfText, 0);
  const MirrorConf expected = SampleConf();
  EXPECT_EQ(conf.localPath, expected.localPath);
  EXPECT_EQ(conf.filespaceId, expected.filespaceId);
  EXPECT_EQ(conf.remotePath, expected.remotePath);
  EXPECT_EQ(conf.isAutomaticSync, expected.isAutomaticSync);
  EXPECT_EQ(conf.syncMode, expected.syncMode);
  EXPECT_EQ(conf.lastDirChange, expected.lastDirChange);
}

// Each default differs from zero, false or empty, so a member that was skipped can be told from
// one that was cleared.
struct Defaults {
  int number = 5;
  std::wstring text = L"default";
  bool flag = true;
  std::int64_t big = 9;
  std::string narrow = "narrow";
};

// The members are read in this fixed order, which decides the key that is reported first when
// several are absent.
Defaults LoadDefaults(const std::string& json, int flags) {
  Defaults d;
  const JsonRoot root = JsonRoot::Parse(json);
  InArchiveJSON archive(root.Get(), flags);
  InObjectScope scope(archive);
  archive.Key("number");
  archive.Value(d.number);
  archive.Key("text");
  archive.Value(d.text);
  archive.Key("flag");
  archive.Value(d.flag);
  archive.Key("big");
  archive.Value(d.big);
  archive.Key("narrow");
  archive.Value(d.narrow);
  return d;
}

TEST(InArchiveJSON, MissingMembersKeepDefaultsButWideStringsEmpty) {
  const Defaults d = LoadDefaults("{}", 3);
  EXPECT_EQ(d.number, 5);
  // The wide string loses its default when the member is missing, whereas the narrow one below
  // keeps it.
  EXPECT_EQ(d.text, L"");
  EXPECT_TRUE(d.flag);
  EXPECT_EQ(d.big, 9);
  EXPECT_EQ(d.narrow, "narrow");
  // JSON null counts as missing.
  EXPECT_EQ(LoadDefaults(R"({"number": null, "text": null, "flag": null, "big": null, "narrow": null})", 0).number, 5);
}

TEST(InArchiveJSON, IntOutside32BitsIsSkippedSilently) {
  const Defaults d = LoadDefaults(R"({"number": 5000000000, "text": "t", "flag": false, "big": 5000000000,
                                     "narrow": "n"})",
                                  0);
  // 5000000000 exceeds 2147483647, so the variable keeps its 5. Cutting the number to 32 bits
  // would have given 705032704.
  EXPECT_EQ(d.number, 5);
  EXPECT_EQ(d.big, 5000000000);
  EXPECT_FALSE(d.flag);
}

// Records keep counts and sizes in every integer type; each goes through the 64-bit number.
TEST(Archives, OtherIntegerTypesRoundTripAndKeepWhatTheyCannotHold) {
  StringSink sink;
  OutArchiveJSON out(sink);
  out.BeginObject();
  out.Key("size");
  // 4000000000 is above the signed 32-bit limit, so it would come out negative if it passed
  // through an int.
  out.Value(std::size_t{4000000000});
  out.Key("count");
  out.Value(7u);
  out.Key("long long");
  out.Value(-3LL);
  out.Key("negative");
  out.Value(-1LL);
  // The largest unsigned value does not fit the signed 64-bit number used for writing. The
  // exception comes before any output, as the expected text below shows.
  EXPECT_THROW(out.Value(std::numeric_limits<std::uint64_t>::max()), std::overflow_error);
  out.EndObject();
  EXPECT_EQ(sink.text,
            "{\r\n\t\"size\": 4000000000,\r\n\t\"count\": 7,\r\n\t\"long long\": -3,\r\n"
            "\t\"negative\": -1\r\n}\r\n");

  const JsonRoot root = JsonRoot::Parse(sink.text);
  InArchiveJSON in(root.Get(), InArchiveJSON::MissingKeyIsNoError);
  InObjectScope scope(in);
  std::size_t size = 0;
  unsigned count = 0;
  long long longLong = 0;
  unsigned negative = 5;                                              // -1 does not fit: kept
  std::uint64_t missing = std::numeric_limits<std::uint64_t>::max();  // not read: kept
  in.Key("size");
  in.Value(size);
  in.Key("count");
  in.Value(count);
  in.Key("long long");
  in.Value(longLong);
  in.Key("negative");
  in.Value(negative);
  in.Key("missing");
  // The key is absent from the text, so this call depends on MissingKeyIsNoError. With flags of 0
  // it would throw.
  in.Value(missing);
  EXPECT_EQ(size, 4000000000u);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(longLong, -3);
  EXPECT_EQ(negative, 5u);
  EXPECT_EQ(missing, std::numeric_limits<std::uint64_t>::max());
}

TEST(InArchiveJSON, ValuesOfAnotherTypeFollowJsonCsRules) {
  const Defaults d = LoadDefaults(R"({"number": "12", "text": 7, "flag": "false", "big": true, "narrow": [1]})", 0);
  // json-c converts between types: the text "12" becomes 12, 7 becomes "7", true becomes 1, and an
  // array becomes its own JSON text with spaces. A non-empty string counts as true whatever it
  // spells, so "false" gives true.
  EXPECT_EQ(d.number, 12);
  EXPECT_EQ(d.text, L"7");
  EXPECT_TRUE(d.flag);
  EXPECT_EQ(d.big, 1);
  EXPECT_EQ(d.narrow, "[ 1 ]");
}

TEST(InArchiveJSON, MissingKeyFailsWithItsNameUnlessAllowed) {
  // "number" is present, so "text" is the first key that LoadDefaults fails to find, and it is the
  // one the exception names.
  ExpectThrows<ExInArchive>([&] { LoadDefaults(R"({"number": 1})", 0); },
                            [&](const ExInArchive& e) {
                              EXPECT_EQ(e.GetCode(), ExInArchive::KeyMissing);
                              EXPECT_EQ(e.GetKey(), "text");
                              EXPECT_STREQ(e.what(), "ExInArchive");
                            });
  // Either flag is enough alone to let the four absent members pass.
  EXPECT_NO_THROW(LoadDefaults(R"({"number": 1})", InArchiveJSON::MissingKeyIsNoError));
  EXPECT_NO_THROW(LoadDefaults(R"({"number": 1})", InArchiveJSON::IgnoreConversionErrors));
}

TEST(InArchiveJSON, DateTimeTextMustParse) {
  const std::string missing = R"({"localPath": "p"})";
  const std::string malformed = R"({"lastDirChange": "yesterday"})";
  // An absent date fails with the same code as a malformed one: MissingKeyIsNoError excuses the
  // other absent members, but not a date that has no text to parse.
  for (const std::string& text : {missing, malformed}) {
    SCOPED_TRACE(text);
    ExpectThrows<ExInArchive>([&] { LoadConf(text, InArchiveJSON::MissingKeyIsNoError); },
                              [&](const ExInArchive& e) { EXPECT_EQ(e.GetCode(), ExInArchive::DateTimeText) << text; });
    MirrorConf before;
    before.lastDirChange = DateTime(Date(2020, 1, 2), Time(3, 4, 5, 0));
    // With these flags the failure is ignored and the earlier date is kept, not replaced by the
    // null date.
    EXPECT_EQ(LoadConf(text, 3, before).lastDirChange, before.lastDirChange) << text;
  }
}

TEST(InArchiveJSON, MissingNestedObjectReadsNothingFromTheEnclosingOne) {
  // The nested object "b" is missing; its member "c" must not be taken from the outer object's "c".
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"c": "outer", "after": 8})"));
  InArchiveJSON archive(root.Get(), 3);
  std::string c = "default";
  int after = 0;
  {
    InObjectScope scope(archive);
    archive.Key("b");
    {
      // Opening the missing object still enters a level of its own, so the lookup of "c" finds
      // nothing and closing it returns to the enclosing object.
      InObjectScope nested(archive);
      archive.Key("c");
      archive.Value(c);
    }
    archive.Key("after");
    archive.Value(after);
  }
  EXPECT_EQ(c, "default");
  EXPECT_EQ(after, 8);  // the enclosing object is read again after the nested one
}

TEST(InArchiveJSON, NestedObjectsAndNonObjects) {
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"b": {"c": 3}, "s": "text", "d": 4})"));
  InArchiveJSON archive(root.Get(), 0);
  int c = 0, insideString = 0, d = 0;
  archive.BeginObject();
  archive.Key("b");
  archive.BeginObject();
  archive.Key("c");
  archive.Value(c);
  archive.EndObject();
  archive.Key("s");
  archive.BeginObject();  // a string is no object: its keys find nothing, silently
  archive.Key("x");
  // No exception comes although the flags are 0, unlike an absent key in a real object.
  archive.Value(insideString);
  archive.EndObject();
  archive.Key("d");
  archive.Value(d);
  archive.EndObject();
  EXPECT_EQ(c, 3);
  EXPECT_EQ(insideString, 0);
  EXPECT_EQ(d, 4);
  // SetFlags returns the flags that were in force before: first the 0 given to the constructor,
  // then the 2 set here.
  EXPECT_EQ(archive.SetFlags(2), 0);
  EXPECT_EQ(archive.SetFlags(0), 2);
}

TEST(InArchiveJSON, NullRootReadsNothing) {
  // A null root behaves like the string above: no key is reported missing despite the flags of 0,
  // numbers keep their defaults and the wide string becomes empty.
  const Defaults d = LoadDefaults("null", 0);
  EXPECT_EQ(d.number, 5);
  EXPECT_EQ(d.text, L"");
}

}  // namespace
}  // namespace Common
