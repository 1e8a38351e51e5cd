/*
 * Checks how the functions of ApiEnvelope turn an answer's status and JSON body into a returned
 * object or an exception. Each test builds a FakeRequest, hands it to ParseResponse, and either
 * reads the object that comes back or inspects what was raised. CheckSuccess and HasData are tried
 * on objects that ParseResponse has already let through, so it comes first in those tests. The
 * tables name their cases, so a failing row can be told from the test's name or the traced body.
 */
#include "webapi/transport/AnswerEnvelope.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Json.h"
#include "testing/support/ExpectThrows.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/FakeRequest.h"

namespace HVXClient {
namespace {

using TestSupport::ExpectThrows;

using HVXClientTest::FakeRequest;

// What ParseResponse raised (or nothing), as a comparable summary.
struct Outcome {
  // The defaults mark what a kind of exception does not carry: -1 for the numbers and an empty
  // text for the strings. A row such as {"ExAPIFailure", 1, 500} therefore also demands an empty
  // error id and an empty message.
  Outcome(std::string kind_, int reason_ = -1, int status_ = -1, std::string errorId_ = "", std::string message_ = "")
      : kind(std::move(kind_)),
        reason(reason_),
        status(status_),
        errorId(std::move(errorId_)),
        message(std::move(message_)) {}

  std::string kind;  // "none", "ExClient", "ExAPIFailure", "ExJsonPairNotFound"
  int reason;
  int status;
  std::string errorId;
  std::string message;
};

// Flattens the exception into plain values so that one table can hold every kind of result. An
// exception of a type not caught here leaves Parse and fails the test.
Outcome Parse(int status, const std::string& body, bool checkStatus) {
  FakeRequest request(status, body);
  try {
    ApiEnvelope::ParseResponse(request, checkStatus);
    return {"none"};
  } catch (const ExClient& e) {
    return {"ExClient", e.GetReason()};
  } catch (const ExAPIFailure& e) {
    return {"ExAPIFailure", e.GetReason(), e.GetStatusCode(), e.GetErrorId(), e.GetMessage()};
  } catch (const Common::ExJsonPairNotFound& e) {
    // The missing key travels in the errorId slot, which is how a row can expect "trace" there.
    return {"ExJsonPairNotFound", -1, -1, e.GetKey()};
  }
}

struct ParseCase {
  const char* name;
  int status;
  const char* body;
  bool checkStatus;
  Outcome expected;
};

class ParseResponseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponseTable, RaisesWhatTheAnswerSays) {
  const ParseCase& c = GetParam();
  const Outcome got = Parse(c.status, c.body, c.checkStatus);
  EXPECT_EQ(got.kind, c.expected.kind);
  EXPECT_EQ(got.reason, c.expected.reason);
  EXPECT_EQ(got.status, c.expected.status);
  EXPECT_EQ(got.errorId, c.expected.errorId);
  EXPECT_EQ(got.message, c.expected.message);
}

// The rows fix an order of checks. A body that is not JSON is judged by status alone: 502 raises
// reason 1 even with checkStatus false, while 200 raises ExClient with reason 2. Next an error id
// raises reason 0, even on status 200. Only then does checkStatus matter: 500 with {"x":1} raises
// reason 1 when checked and passes when not.
INSTANTIATE_TEST_SUITE_P(
    Envelope, ParseResponseTable,
    ::testing::Values(
        ParseCase{"ErrorPageNotJsonIsReportedByStatus", 500, "<html>oops</html>", true, {"ExAPIFailure", 1, 500}},
        ParseCase{"ErrorPageNotJsonIsReportedByStatusEvenUnchecked", 502, "", false, {"ExAPIFailure", 1, 502}},
        ParseCase{"SuccessNotJsonIsUnusable", 200, "not json", true, {"ExClient", 2}},
        ParseCase{
            "ErrorIdWinsOverStatus", 404, R"({"errorid":"WRONG_PATH"})", true, {"ExAPIFailure", 0, 404, "WRONG_PATH"}},
        ParseCase{"IntegerErrorIdIsDecimal",
                  200,
                  R"({"errorid":17,"message":"m"})",
                  true,
                  {"ExAPIFailure", 0, 200, "17", "m"}},
        ParseCase{"ErrormessageStandsInForMessage",
                  403,
                  R"({"errorid":"X","errormessage":"fallback"})",
                  false,
                  {"ExAPIFailure", 0, 403, "X", "fallback"}},
        ParseCase{"MessageWinsOverErrormessage",
                  403,
                  R"({"errorid":"X","message":"a","errormessage":"b"})",
                  false,
                  {"ExAPIFailure", 0, 403, "X", "a"}},
        ParseCase{"JsonWithoutErrorIdPasses", 200, R"({"x":1})", true, {"none"}},
        ParseCase{"JsonWithoutSuccessFieldPasses", 200, R"({})", true, {"none"}},
        ParseCase{"BadStatusWithJsonChecked", 500, R"({"x":1})", true, {"ExAPIFailure", 1, 500}},
        ParseCase{"BadStatusWithJsonUnchecked", 500, R"({"x":1})", false, {"none"}},
        ParseCase{"PartialContentIsSuccess", 206, R"({})", true, {"none"}},
        ParseCase{"JsonArrayIsNoEnvelope", 200, R"([1,2])", true, {"none"}},
        ParseCase{"ExceptionWithoutTraceIsAJsonFault",
                  500,
                  R"({"errorid":"X","exception":{"class":"C","message":"M"}})",
                  true,
                  {"ExJsonPairNotFound", -1, -1, "trace"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseResponse, ReturnsTheObjectOfTheBody) {
  FakeRequest request(200, R"({"ticket":"t"})");
  // The result is a bare pointer, while the parsed tree is kept inside the request by GetJson, so
  // request stays in scope for as long as object is read.
  lh_table* object = ApiEnvelope::ParseResponse(request, true);
  std::string ticket;
  Common::JsonGetString(ticket, Common::JsonGetMember(object, "ticket"));
  EXPECT_EQ(ticket, "t");
}

TEST(ParseResponse, NotJsonWithSuccessStatusNamesReasonTwo) {
  FakeRequest request(200, "plain text");
  ExpectThrows<ExClient>([&] { ApiEnvelope::ParseResponse(request, true); },
                         [&](const ExClient& e) {
                           EXPECT_STREQ(e.what(), "ExClient: reason = 2");
                           // A body that cannot be parsed is reported by the reason alone, with no
                           // inner exception attached.
                           EXPECT_EQ(e.GetNested(), nullptr);
                         });
}

TEST(CheckErrorId, CarriesDataAndTheServiceException) {
  FakeRequest request(409, R"({"errorid":"FILE_ALREADY_EXIST","message":"exists",
      "data":{"entryId":"e-1","count":3,"path":"/a/\u00e4"},
      "exception":{"class":"java.io.IOException","message":"disk","trace":["at a","at b"]}})");
  ExpectThrows<ExAPIFailure>(
      [&] { ApiEnvelope::ParseResponse(request, true); },
      [&](const ExAPIFailure& e) {
        EXPECT_EQ(e.GetData("entryId"), L"e-1");
        // The number 3 in the JSON is read back as text.
        EXPECT_EQ(e.GetData("count"), L"3");
        EXPECT_EQ(e.GetData("path"), L"/a/\u00e4");
        EXPECT_THROW(e.GetData("missing"), ExNotFound);
        const auto* inner = dynamic_cast<const ExAPIInternalError*>(e.GetNested());
        // ASSERT leaves the lambda when the cast gives null, so the lines below never dereference
        // a null pointer.
        ASSERT_NE(inner, nullptr);
        EXPECT_FALSE(inner->IsAbsent());
        EXPECT_EQ(inner->GetClassName(), "java.io.IOException");
        EXPECT_EQ(inner->GetMessage(), "disk");
        EXPECT_EQ(inner->GetTrace(), (std::vector<std::string>{"at a", "at b"}));
        EXPECT_STREQ(e.what(),
                     "ExAPIFailure: reason = 0; HTTP status = 409; errorid = FILE_ALREADY_EXIST; message = exists");
      });
}

TEST(CheckErrorId, NoExceptionMemberAttachesNothing) {
  FakeRequest request(404, R"({"errorid":"WRONG_PATH"})");
  ExpectThrows<ExAPIFailure>(
      [&] { ApiEnvelope::ParseResponse(request, true); },
      [&](const ExAPIFailure& e) {
        // Leaving out "exception" altogether is allowed and attaches nothing, unlike an
        // "exception" object without "trace", which the table above expects to raise
        // ExJsonPairNotFound.
        EXPECT_EQ(e.GetNested(), nullptr);
        EXPECT_TRUE(e.GetDataMap().empty());
        const std::string text = e.what();
        EXPECT_EQ(text, "ExAPIFailure: reason = 0; HTTP status = 404; errorid = WRONG_PATH; message = ");
      });
}

struct SuccessCase {
  const char* body;
  bool confirmed;
};

class CheckSuccessTable : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(CheckSuccessTable, OnlyATrueFlagConfirms) {
  FakeRequest request(200, GetParam().body);
  // None of these bodies has an error id and the status is 200, so ParseResponse lets them through
  // and the refusal can come only from CheckSuccess.
  lh_table* object = ApiEnvelope::ParseResponse(request, true);
  if (GetParam().confirmed) {
    EXPECT_NO_THROW(ApiEnvelope::CheckSuccess(request, object));
  } else {
    SCOPED_TRACE(GetParam().body);
    ExpectThrows<ExAPIFailure>([&] { ApiEnvelope::CheckSuccess(request, object); },
                               [&](const ExAPIFailure& e) {
                                 // Reason 2 tells a missing confirmation from an error id (0) and
                                 // from a bad status (1), although the HTTP status is 200.
                                 EXPECT_EQ(e.GetReason(), 2);
                                 EXPECT_EQ(e.GetStatusCode(), 200);
                               });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Envelope, CheckSuccessTable,
    ::testing::Values(SuccessCase{R"({"success":true})", true}, SuccessCase{R"({"success":"true"})", true},
                      SuccessCase{R"({"success":1})", true}, SuccessCase{R"({"success":false})", false},
                      SuccessCase{R"({})", false}, SuccessCase{R"({"success":null})", false},
                      // A text "false" is no confirmation, whatever its case.
                      SuccessCase{R"({"success":"false"})", false}, SuccessCase{R"({"success":"FALSE"})", false},
                      SuccessCase{R"({"success":"0"})", false}, SuccessCase{R"({"success":""})", false},
                      SuccessCase{R"({"success":0})", false}, SuccessCase{R"([true])", false}));

TEST(HasData, NeedsANonEmptyText) {
  // An object under "data" counts as well as a text does; an empty text, a null and a missing
  // member all count as no data.
  struct Case {
    const char* body;
    bool has;
  } cases[] = {{R"({"data":"x"})", true},
               {R"({"data":{"a":1}})", true},
               {R"({"data":""})", false},
               {R"({"data":null})", false},
               {R"({})", false}};
  for (const Case& c : cases) {
    FakeRequest request(200, c.body);
    EXPECT_EQ(ApiEnvelope::HasData(ApiEnvelope::ParseResponse(request, true)), c.has) << c.body;
  }
}

TEST(IsAPIFailureWithErrorId, MatchesOnlyTheExactIdOfAnApiFailure) {
  const ExAPIFailure failure(0, 404, "WRONG_PATH");
  EXPECT_TRUE(IsAPIFailureWithErrorId(failure, "WRONG_PATH"));
  EXPECT_FALSE(IsAPIFailureWithErrorId(failure, "wrong_path"));
  EXPECT_FALSE(IsAPIFailureWithErrorId(failure, "FILE_DOES_NOT_EXIST"));
  // Another exception type, and an API failure built without an error id, must both answer false
  // instead of raising.
  EXPECT_FALSE(IsAPIFailureWithErrorId(ExClient(0), "WRONG_PATH"));
  EXPECT_FALSE(IsAPIFailureWithErrorId(ExAPIFailure(1, 500), "WRONG_PATH"));
}

}  // namespace
}  // namespace HVXClient
