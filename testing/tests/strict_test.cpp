// Strict mode refuses wire faults of the client with 400 INVALID_VALUE, and the recorder shows what
// arrived; lenient mode takes the same requests.

#include "testing/tests/Fixture.h"

namespace Testing::Tests {
namespace {

class StrictTest : public StandInTest {
 protected:
  // Alice() runs in the initializer, before the body, so clearing here drops whatever it left in
  // the recorder; the tests count and index requests from zero.
  StrictTest() : ticket(Alice()) { service.Requests().Clear(); }
  std::string ticket;
};

TEST_F(StrictTest, FaultsOfTheWireFormAreRefusedWithAMessageNamingThem) {
  struct Case {
    const char* name;
    const char* method;
    Fields fields;  // sent exactly as given
    const char* messagePart;
  } cases[] = {
      {"parameters out of order",
       "dir",
       {{"filespaceid", kProjects},
        {"wanthidden", "false"},
        {"path", "/"},
        {"wantaspects", "true"},
        {"clienttype", "hvxe"},
        {"clientversion", "1.0"}},
       "'filespaceid' is out of order"},
      {"missing parameter",
       "lastdirchange",
       {{"filespaceid", kProjects}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}},
       "missing parameter 'path'"},
      {"unknown parameter",
       "getfeatures",
       {{"verbose", "true"}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}},
       "unknown parameter 'verbose'"},
      {"repeated single parameter",
       "getfilespace",
       {{"filespaceid", kProjects}, {"filespaceid", kProjects}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}},
       "'filespaceid' is out of order or repeated"},
      {"client fields missing", "getfeatures", {}, "missing parameter 'clienttype'"},
      {"client fields first",
       "getorganization",
       {{"clienttype", "hvxe"}, {"clientversion", "1.0"}, {"orgid", "org-acme"}},
       "'clienttype' is out of order"},
      {"not a bool",
       "getfilespaces",
       {{"ShowAnonymous", "yes"}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}},
       "'ShowAnonymous' is 'yes'"},
      {"names are case-sensitive",
       "getfilespaces",
       {{"showanonymous", "true"}, {"clienttype", "hvxe"}, {"clientversion", "1.0"}},
       "unknown parameter 'showanonymous'"},
      {"unknown method",
       "getsomething",
       {{"clienttype", "hvxe"}, {"clientversion", "1.0"}},
       "unknown method 'getsomething'"},
  };
  for (const auto& c : cases) {
    Response response = client.Form(c.method, c.fields, ticket);
    EXPECT_EQ(response.status, 400) << c.name << ": " << response.body;
    EXPECT_EQ(response.ErrorId(), "INVALID_VALUE") << c.name;
    // A body without a message becomes an empty string, in which no part is found, so the case
    // fails under its own name.
    std::string message = response.Json().Has("message") ? response.Json()["message"].String() : "";
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.name << ": " << message;
  }

  // The recorder shows each request as it arrived, with the answer given.
  auto recorded = service.Requests().All();
  // Nine cases give nine entries in sending order. A failure has to stop the test here, because
  // entries 0 and 8 are indexed below.
  ASSERT_EQ(recorded.size(), std::size(cases));
  EXPECT_EQ(recorded[0].verb, "POST");
  EXPECT_EQ(recorded[0].path, "/api/hvx/dir");
  EXPECT_EQ(recorded[0].method, "dir");
  // The fields are recorded in the order they arrived, here the wrong one, not in the order the
  // method wants.
  EXPECT_EQ(recorded[0].formFields, cases[0].fields);
  EXPECT_TRUE(recorded[0].query.empty());
  EXPECT_EQ(recorded[0].status, 400);
  EXPECT_EQ(recorded[0].errorId, "INVALID_VALUE");
  EXPECT_NE(recorded[0].errorMessage.find("out of order"), std::string::npos);
  EXPECT_EQ(recorded[8].method, "getsomething");
  ASSERT_NE(recorded[0].Cookie("ticket"), nullptr);
}

TEST_F(StrictTest, WrongVerbOrBodyKindIsRefused) {
  // A form method asked with a query GET, and with a raw POST body.
  Response get = client.Request("GET", "getfeatures?clienttype=hvxe&clientversion=1.0", ticket);
  // The parameters themselves are right, which leaves the verb as the cause.
  EXPECT_EQ(get.status, 400) << get.body;
  EXPECT_NE(get.Json()["message"].String().find("multipart/form-data POST"), std::string::npos);

  std::string body = "clienttype=hvxe&clientversion=1.0";
  Response urlEncoded =
      client.Request("POST", "getfeatures", ticket, &body, {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(urlEncoded.status, 400) << urlEncoded.body;

  // The query GET method asked with a form post.
  Response form = client.Call("getapplicationinformation", {{"name", "hvxexplorer"}});
  // No ticket is passed, but the next test shows this method answering without one, so the refusal
  // is about the form body.
  EXPECT_EQ(form.status, 400) << form.body;
  EXPECT_EQ(form.ErrorId(), "INVALID_VALUE");

  // Query parameters next to a form, and a form with a file part where none belongs.
  Response mixed = client.Call("getfeatures?x=1", {}, ticket);
  // Call adds the client fields to the form, so the query is the only fault.
  EXPECT_EQ(mixed.status, 400) << mixed.body;
  Response withPart =
      client.Form("getfeatures", {{"clienttype", "hvxe"}, {"clientversion", "1.0"}}, ticket, {{"upfile", "bytes"}});
  EXPECT_EQ(withPart.status, 400) << withPart.body;

  auto recorded = service.Requests().All();
  // In sending order: query GET, raw body, form to the query method, form with a query, form with
  // a file part. The indexes below rely on it.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0].verb, "GET");
  EXPECT_EQ(recorded[0].query, (NameValues{{"clienttype", "hvxe"}, {"clientversion", "1.0"}}));
  EXPECT_EQ(recorded[1].bodySize, body.size());
  ASSERT_EQ(recorded[4].parts.size(), 1u);
  EXPECT_EQ(recorded[4].parts[0].name, "upfile");
  EXPECT_EQ(recorded[4].parts[0].fileName, "file");
  EXPECT_EQ(recorded[4].parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(recorded[4].parts[0].size, 5u);
  // The recorder describes a part by size and hash, so its content is checked by hashing the same
  // five bytes.
  EXPECT_EQ(recorded[4].parts[0].sha256, Sha256Hex("bytes"));
}

TEST_F(StrictTest, QueryMethodTakesPercentEncodedParameters) {
  ApplicationVersion current{"2.0", "2024-05-01 10:00:00", "https://x/notes", "https://x/install"};
  service.Methods().SetApplicationInformation("a b/ä", current, nullptr);
  // The name is "a b/ä" in UTF-8: %20 is the blank, %2F the slash, %C3%A4 the two bytes of the ä.
  Response response =
      client.Request("GET", "getapplicationinformation?name=a%20b%2F%C3%A4&clienttype=hvxe&clientversion=1.0");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.Json()["currentversion"]["version"].String(), "2.0");
  // The nullptr above stands for no developer version, and the answer then leaves the member out.
  EXPECT_FALSE(response.Json().Has("developerversion"));
  EXPECT_EQ(service.Requests().All().back().query.front().second, "a b/ä");

  // 'zz' are not hex digits; such an escape is refused, not taken as literal text.
  Response badEscape = client.Request("GET", "getapplicationinformation?name=%zz&clienttype=hvxe&clientversion=1.0");
  EXPECT_EQ(badEscape.status, 400);
  EXPECT_EQ(badEscape.ErrorId(), "INVALID_VALUE");
}

TEST_F(StrictTest, QueryValuesMustBeEncodedAsTheClientEncodesThem) {
  service.Model().SeedFile(kProjects, "/a b/c~d_e.txt", "x");
  struct Case {
    const char* name;
    const char* path;         // the value of "path" as it goes into the query
    const char* messagePart;  // empty: accepted
  } cases[] = {
      {"encoded as the client does", "%2Fa%20b%2Fc~d_e.txt", ""},
      {"unencoded slash", "/a%20b/c~d_e.txt", "'/' not percent-encoded"},
      {"lower-case hex", "%2fa%20b%2fc~d_e.txt", "the escape '%2f'"},
      {"plus for a blank", "%2Fa+b%2Fc~d_e.txt", "'+' not percent-encoded"},
      {"unencoded colon", "%2Fa%20b%2Fc:d.txt", "':' not percent-encoded"},
  };
  for (const auto& c : cases) {
    std::string url =
        std::string("getfile?filespaceid=") + kProjects + "&path=" + c.path + "&clienttype=hvxe&clientversion=1.0";
    // Perform is called directly with a whole URL, so the path value goes out exactly as written
    // in the case; each pass starts from a reset client.
    client.Reset();
    Response response = client.Perform(client.Root() + url, ticket);
    if (!*c.messagePart) {
      EXPECT_EQ(response.status, 200) << c.name << ": " << response.body;
      continue;
    }
    // The colon case names a file that was never seeded and still expects this answer, so encoding
    // is judged before the file is looked up.
    EXPECT_EQ(response.Refusal(), "400 INVALID_VALUE") << c.name << ": " << response.body;
    std::string message = response.Json().Has("message") ? response.Json()["message"].String() : "";
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("'path'"), std::string::npos) << c.name << ": " << message;
  }
  // The client's own type and version go as they are.
  Response raw = client.Request("GET", "getapplicationinformation?name=hvxexplorer&clienttype=hvx/e&clientversion=1.0");
  // The bare slash in "hvx/e" would be refused in a value such as "path".
  EXPECT_EQ(raw.status, 200) << raw.body;
}

TEST_F(StrictTest, PathsOutsideTheApiRootAreNotMethods) {
  // A foreign root, the root with no method name, and a method one level too deep.
  for (const char* url : {"/other/getfeatures", "/api/hvx/", "/api/hvx/sub/getfeatures"}) {
    client.Reset();
    std::string base = service.BaseUrl() + url;
    Response response = client.Perform(base, ticket);
    // An unknown method directly under the root gets 400 instead, as the first test shows.
    EXPECT_EQ(response.status, 404) << url;
    EXPECT_EQ(response.ErrorId(), "INVALID_VALUE") << url;
  }
}

TEST(LenientMode, TakesParametersInAnyOrderAndEitherForm) {
  WebStandIn::Options options;
  options.strict = false;
  SeededStandIn standIn(options);
  // Bound by reference, so the three names are the members of standIn and are used as in the
  // fixture's tests.
  auto& [service, client, ticket] = standIn;

  Response reordered = client.Form(
      "dir",
      {{"path", "/"}, {"filespaceid", kProjects}, {"wantaspects", "true"}, {"wanthidden", "false"}, {"extra", "1"}},
      ticket);
  // Three faults at once: "path" before "filespaceid", an unknown "extra", and no client fields.
  EXPECT_EQ(reordered.status, 200) << reordered.body;
  Response query = client.Request("GET", std::string("getfilespace?filespaceid=") + kProjects, ticket);
  EXPECT_EQ(query.status, 200) << query.body;
  service.Model().SeedFile(kProjects, "/f.txt", "f");
  Response looselyEncoded =
      client.Request("GET", std::string("getfile?filespaceid=") + kProjects + "&path=/f.txt", ticket);
  // The slash in "/f.txt" is not percent-encoded, yet the file's content comes back.
  EXPECT_EQ(looselyEncoded.body, "f");
  // Still refused: what the method cannot do without.
  Response missing = client.Form("getfilespace", {}, ticket);
  EXPECT_EQ(missing.ErrorId(), "INVALID_VALUE");
  EXPECT_EQ(client.Form("nosuchmethod", {}, ticket).ErrorId(), "INVALID_VALUE");
}

}  // namespace
}  // namespace Testing::Tests
