/*
 * Pins down how the JSON wrapper over json-c parses text, looks up members and converts values.
 * Parsing yields a root that shares ownership of the tree; the tests take bare json_object
 * pointers and member tables out of it, which are valid while some root holds the tree. JSON null
 * is a null pointer, so the readers must accept one, and several tests separate a null value from
 * a missing key. A second way of parsing hands the elements of one array member to a callback and
 * returns the rest as a tree.
 */
#include "common/Json.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <map>
#include <string>
#include <vector>

#include "common/Text.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// The table is borrowed from the root's tree, so the root must outlive it. A root that is no
// object gives null here.
lh_table* Members(const JsonRoot& root) { return JsonGetObject(root.Get()); }

// A null pointer from Get does not mean that parsing failed: the text null gives one, and a
// default-constructed root is null as well. Failure is told by the exception, which empty and
// blank texts raise too.
TEST(JsonParse, NullTextIsANullRootAndASyntaxErrorThrows) {
  const JsonRoot nullRoot = JsonRoot::Parse(std::string_view("null"));
  EXPECT_TRUE(nullRoot.IsNull());
  EXPECT_EQ(nullRoot.Get(), nullptr);
  for (const char* bad : {"{\"a\": 1", "", "   ", "nul", "{\"a\" 1}", "[1,", "\"open"}) {
    EXPECT_THROW(JsonRoot::Parse(std::string_view(bad)), boost::bad_any_cast) << bad;
  }
  EXPECT_TRUE(JsonRoot().IsNull());
}

TEST(JsonParse, TextEndsAtTheFirstNulAndAfterTheFirstValue) {
  const std::vector<char> bytes = {'{', '"', 'a', '"', ':', '1', '}', '\0', 'x', '{'};
  const JsonRoot root = JsonRoot::Parse(bytes);
  EXPECT_EQ(JsonGetInt(JsonGetMember(Members(root), "a")), 1);
  // Text after the first complete value is ignored here, whereas ParseStreamingArray throws on it.
  EXPECT_EQ(JsonGetInt(JsonRoot::Parse(std::string_view("7 trailing")).Get()), 7);
}

// The member pointer is taken through the first root and used after that root is destroyed, which
// works because copying a root shares the tree. Getting the same pointer from the copy shows that
// nothing was cloned.
TEST(JsonParse, CopiesShareTheTree) {
  json_object* member = nullptr;
  JsonRoot copy;
  {
    const JsonRoot original = JsonRoot::Parse(std::string_view(R"({"name": "x"})"));
    copy = original;
    member = JsonGetMember(Members(original), "name");
  }
  // The original is gone; the copy keeps the tree alive.
  EXPECT_EQ(JsonGetMember(Members(copy), "name"), member);
  std::string text;
  JsonGetString(text, member);
  EXPECT_EQ(text, "x");
}

// An array member read element by element: each element as Parse would give it, in order, and every other
// member kept; texts that are no such object throw as Parse does.
TEST(JsonParse, AStreamedArrayMemberIsHandedOverElementByElement) {
  struct Case {
    const char* text;
    std::vector<std::string> elements;  // each element's JSON text as json-c writes it
    // Tells an empty array from no array: neither gives an element, but {"entries":[]} expects
    // true and {} expects false.
    bool streamed;
    std::vector<std::string> kept;  // the other members' names
  };
  // The comma and brackets inside "x,]}" belong to the string and must not end the element. The
  // entries nested in data is not a member of the top object, so it stays in the returned tree.
  const std::vector<Case> cases = {
      {R"({"entries": [{"a": 1}, {"b": "x,]}"}], "status": "ok"})",
       {R"({ "a": 1 })", R"({ "b": "x,]}" })"},
       true,
       {"status"}},
      {R"(  {"errorid":"E","entries":[1, "two", null, [3], {"n": {"m": []}}]} )",
       {"1", "\"two\"", "null", "[ 3 ]", R"({ "n": { "m": [ ] } })"},
       true,
       {"errorid"}},
      {R"({"entries":[]})", {}, true, {}},
      {R"({})", {}, false, {}},
      // Another member of the name that is no array is kept as it is; a name in an escape is that name.
      {R"({"entries": {"x": 1}})", {}, false, {"entries"}},
      {R"({"entr\u0069es": [true], "data": {"entries": [9]}})", {"true"}, true, {"data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> elements;
    bool streamed = false;
    const JsonRoot rest = JsonRoot::ParseStreamingArray(
        c.text, "entries",
        [&](json_object* element, std::size_t, std::size_t) {
          // json-c has no object for JSON null, so such an element arrives as a null pointer. The
          // text is copied at once, since its buffer belongs to the element.
          elements.push_back(element == nullptr ? "null" : json_object_to_json_string(element));
        },
        &streamed);
    EXPECT_EQ(elements, c.elements);
    EXPECT_EQ(streamed, c.streamed);
    std::vector<std::string> kept;
    std::map<std::string, json_object*> members;
    JsonToMap(rest.Get(), members);
    for (const auto& member : members) kept.push_back(member.first);
    EXPECT_EQ(kept, c.kept);
  }
  for (const char* bad :
       {"", "[1]", "null", "{\"entries\": [1,}", "{\"entries\": [1 2]}", "{\"entries\": [1]", "{\"a\": 1,}",
        "{\"a\" 1}", "{1: 2}", "{\"entries\": []} tail", "{\"entries\": [{\"a\":}]}"}) {
    // This parser is stricter than Parse: the text must be one object, so [1], null and an object
    // followed by more text all throw.
    bool streamed = false;
    EXPECT_THROW(JsonRoot::ParseStreamingArray(
                     bad, "entries", [](json_object*, std::size_t, std::size_t) {}, &streamed),
                 boost::bad_any_cast)
        << bad;
  }
}

// Each element comes with the length of its text and of the text after it.
TEST(JsonStreaming, EachElementTellsItsLengthAndWhatFollowsIt) {
  // The text is 39 bytes long. The first element has 13 bytes before it and takes 1, which leaves
  // 25, counted from the comma that follows it.
  const std::string text = R"({"entries": [1, "22" ,{"a":3}], "n": 4})";
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  bool streamed = false;
  JsonRoot::ParseStreamingArray(
      text, "entries",
      [&](json_object*, std::size_t elementBytes, std::size_t bytesAfter) {
        sizes.emplace_back(elementBytes, bytesAfter);
      },
      &streamed);
  // The white space around an element counts with it: " \"22\" " is 6 bytes, and 18 follow it.
  EXPECT_EQ(sizes, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 25}, {6, 18}, {7, 10}}));
}

TEST(JsonMembers, MissingKeysThrowOrGiveNull) {
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"data": null, "n": 3})"));
  lh_table* members = Members(root);
  // JsonGetMember throws on a missing key, so a null from it means JSON null. JsonFindMember gives
  // null for a missing key without throwing, and JsonFindEntry shows whether the key is there at
  // all.
  EXPECT_EQ(JsonGetMember(members, "data"), nullptr);  // present, JSON null
  EXPECT_NE(JsonFindEntry(members, "data"), nullptr);
  EXPECT_EQ(JsonFindEntry(members, "nope"), nullptr);
  EXPECT_EQ(JsonFindMember(members, "nope"), nullptr);
  ExpectThrows<ExJsonPairNotFound>([&] { JsonGetMember(members, "missing"); },
                                   [&](const ExJsonPairNotFound& e) {
                                     EXPECT_EQ(e.GetKey(), "missing");
                                     EXPECT_STREQ(e.what(), "ExJsonPairNotFound: key = missing");
                                   });
  // A value that is no object has no members; asking for one is a missing key, not a crash.
  lh_table* notAnObject = JsonGetObject(JsonGetMember(members, "n"));
  EXPECT_EQ(notAnObject, nullptr);
  EXPECT_THROW(JsonGetMember(notAnObject, "x"), ExJsonPairNotFound);
  EXPECT_EQ(JsonFindMember(notAnObject, "x"), nullptr);
}

// The return value says whether the key was there, not what it held: b is 0, so the getter returns
// true and sets flag to false.
TEST(JsonMembers, TryGettersLeaveTheTargetUntouchedWhenMissing) {
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"s": "caf\u00e9", "b": 0})"));
  std::wstring text = L"keep";
  bool flag = true;
  EXPECT_FALSE(JsonTryGetWString(text, Members(root), "none"));
  EXPECT_FALSE(JsonTryGetBool(flag, Members(root), "none"));
  EXPECT_EQ(text, L"keep");
  EXPECT_TRUE(flag);
  EXPECT_TRUE(JsonTryGetWString(text, Members(root), "s"));
  EXPECT_TRUE(JsonTryGetBool(flag, Members(root), "b"));
  EXPECT_EQ(text, L"caf\u00e9");
  EXPECT_FALSE(flag);
}

// Each case: the JSON text of a member value and what the readers make of it.
struct ScalarCase {
  // Spliced in as the value of member v, so null is reached through a member lookup like the other
  // values.
  const char* json;
  std::int64_t int64;
  bool boolean;
  // Expected from three readers: JsonGetString, JsonStringView and, widened by FromUtf8,
  // JsonGetWString.
  const char* text;
};

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, while the text keeps the number
// as written. The string "123" gives 123 and "abc" gives 0, but both are true because they are not
// empty. Arrays and objects give 0 and false, yet still have their JSON text.
TEST(JsonScalars, ConversionRules) {
  const ScalarCase cases[] = {
      {"true", 1, true, "true"},
      {"false", 0, false, "false"},
      {"2.9", 2, true, "2.9"},
      {"-2.9", -2, true, "-2.9"},
      {"0.0", 0, false, "0.0"},
      {"42", 42, true, "42"},
      {"0", 0, false, "0"},
      {"\"123\"", 123, true, "123"},
      {"\"abc\"", 0, true, "abc"},
      {"\"false\"", 0, true, "false"},  // a non-empty string is true
      {"\"\"", 0, false, ""},
      {"[1]", 0, false, "[ 1 ]"},
      {"{\"a\":1}", 0, false, "{ \"a\": 1 }"},
      {"null", 0, false, ""},
  };
  for (const ScalarCase& c : cases) {
    const JsonRoot root = JsonRoot::Parse("{\"v\": " + std::string(c.json) + "}");
    json_object* value = JsonGetMember(Members(root), "v");
    EXPECT_EQ(JsonGetInt64(value), c.int64) << c.json;
    EXPECT_EQ(JsonGetBool(value), c.boolean) << c.json;
    // Starting from old text shows that null and "" empty the target, unlike the try getters,
    // which leave it alone when the key is missing.
    std::string text = "old";
    JsonGetString(text, value);
    EXPECT_EQ(text, c.text) << c.json;
    EXPECT_EQ(JsonStringView(value), c.text) << c.json;
    std::wstring wide = L"old";
    JsonGetWString(wide, value);
    EXPECT_EQ(wide, FromUtf8(c.text)) << c.json;
  }
}

// JsonGetInt throws rather than cut a value that needs more than 32 bits, and JsonGetInt64 reads
// the same member in full. JsonIsInt looks at the kind of value and not at this range, so it holds
// for 2147483648 too.
TEST(JsonScalars, IntMustFitIn32Bits) {
  const JsonRoot root = JsonRoot::Parse(
      std::string_view(R"({"big": 2147483648, "max": 2147483647, "min": -2147483648, "low": -2147483649})"));
  EXPECT_THROW(JsonGetInt(JsonGetMember(Members(root), "big")), ExBadInteger);
  EXPECT_THROW(JsonGetInt(JsonGetMember(Members(root), "low")), ExBadInteger);
  EXPECT_EQ(JsonGetInt(JsonGetMember(Members(root), "max")), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(JsonGetInt(JsonGetMember(Members(root), "min")), -2147483647 - 1);
  EXPECT_EQ(JsonGetInt64(JsonGetMember(Members(root), "big")), 2147483648LL);
  EXPECT_TRUE(JsonIsInt(JsonGetMember(Members(root), "big")));
  EXPECT_STREQ(ExBadInteger().what(), "ExBadInteger");
}

TEST(JsonScalars, StringsAreUtf8AndMayHoldNul) {
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"s": "a\u0000b \u00e9\ud83d\ude00", "raw": "ü"})"));
  std::string narrow;
  JsonGetString(narrow, JsonGetMember(Members(root), "s"));
  // The length is passed because building from a bare pointer would stop at the NUL. The 10 bytes
  // are 4 for a, NUL, b and the blank, 2 for the accented letter and 4 for the emoji, whose
  // surrogate pair becomes one code point.
  EXPECT_EQ(narrow, std::string("a\0b \xC3\xA9\xF0\x9F\x98\x80", 10));
  std::wstring wide;
  JsonGetWString(wide, JsonGetMember(Members(root), "raw"));
  EXPECT_EQ(wide, L"\u00fc");
  JsonGetWString(wide, JsonGetMember(Members(root), "s"));
  EXPECT_EQ(wide, std::wstring(L"a\0b \u00e9\U0001F600", 6));
  EXPECT_EQ(JsonStringView(nullptr), "");
  JsonGetString(narrow, nullptr);
  EXPECT_EQ(narrow, "");
  EXPECT_TRUE(JsonIsNull(nullptr));
  EXPECT_FALSE(JsonIsInt(JsonGetMember(Members(root), "s")));
}

TEST(JsonArrays, IterateInOrderAndNonArraysAreEmpty) {
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"list": [1, "two", null], "n": 5, "empty": []})"));
  const JsonArray list(JsonGetMember(Members(root), "list"));
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> seen;
  for (json_object* element : list) {
    std::string text;
    JsonGetString(text, element);
    // The text of JSON null is empty, the same as that of "", so JsonIsNull has to tell them
    // apart.
    seen.push_back(JsonIsNull(element) ? "<null>" : text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "two", "<null>"}));
  for (const char* key : {"n", "empty"}) {
    // A number wrapped as an array acts as an empty one, so a loop over it needs no type check
    // first.
    const JsonArray none(JsonGetMember(Members(root), key));
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.begin() != none.end());
  }
  // Iterator copies step independently.
  JsonArray::const_iterator first = list.begin();
  JsonArray::const_iterator second = first;
  ++second;
  EXPECT_EQ(JsonGetInt(*first), 1);
  EXPECT_TRUE(first != second);
}

TEST(JsonToMap, CopiesEveryMember) {
  const JsonRoot root = JsonRoot::Parse(std::string_view(R"({"b": 2, "a": 1, "c": null})"));
  std::map<std::string, json_object*> members;
  JsonToMap(root.Get(), members);
  // The size is asserted first because members["c"] would insert a null pointer for an absent key,
  // and the null check below would then pass.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(JsonGetInt(members["a"]), 1);
  EXPECT_EQ(JsonGetInt(members["b"]), 2);
  EXPECT_EQ(members["c"], nullptr);
  std::map<std::string, json_object*> none;
  JsonToMap(JsonGetMember(Members(root), "a"), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace Common
