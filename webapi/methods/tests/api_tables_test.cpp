/*
 * Checks the text-to-code lookups, a few shared constants and the error identifiers of the
 * wide-character API catalogue. The lookups are called directly, with no client or request
 * involved. The identifiers take the longer path: a fake request carries a 409 body naming one,
 * ParseResponse turns that body into an exception, and the predicate that callers use must
 * recognise it. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "testing/support/ExpectThrows.h"
#include "webapi/methods/Api.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/FakeRequest.h"

namespace HVXClient {
namespace {

using TestSupport::ExpectThrows;

using Api = API<wchar_t>;

TEST(MemberTypes, TextsGiveTheirCodes) {
  EXPECT_EQ(Api::MemberTypeFromText(L"user"), 1);
  EXPECT_EQ(Api::MemberTypeFromText(L"server"), 2);
  EXPECT_EQ(Api::MemberTypeFromText(L"guest"), 3);
  EXPECT_EQ(Api::LicenseTypeFromText(L"not_licensed"), 1);
  EXPECT_EQ(Api::LicenseTypeFromText(L"visualization_license"), 2);
  EXPECT_EQ(Api::LicenseTypeFromText(L"collaboration_license"), 3);
}

TEST(MemberTypes, UnknownTextsAreRefusedCaseSensitively) {
  struct Case {
    int (*lookup)(const std::wstring&);
    std::wstring text;
    std::string message;
  } cases[] = {
      {&Api::MemberTypeFromText, L"Server", "Invalid member type: Server"},
      {&Api::MemberTypeFromText, L"", "Invalid member type: "},
      {&Api::MemberTypeFromText, L"g\u00e4st", "Invalid member type: g\xc3\xa4st"},
      {&Api::LicenseTypeFromText, L"COLLABORATION_LICENSE", "Invalid license type: COLLABORATION_LICENSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectThrows<std::exception>([&] { c.lookup(c.text); },
                                 [&](const std::exception& e) { EXPECT_EQ(std::string(e.what()), c.message); });
  }
}

TEST(Catalogue, SharedConstants) {
  EXPECT_EQ(std::wstring(Api::FeatureBatchDeletion), L"BatchDeletion");
  EXPECT_EQ(std::wstring(Api::EditCopySuffix), L"-EditCopy");
  EXPECT_EQ(std::string(ErrorIds::WRONG_PATH), "WRONG_PATH");
  EXPECT_EQ(std::string(ErrorIds::INFORMATION_DOES_NOT_MATCH), "INFORMATION_DOES_NOT_MATCH");
  // The envelope and parameter functions are reachable under the catalogue's name.
  EXPECT_EQ(Api::FormatParameter(true), "true");
}

// Every identifier of the catalogue arrives as the failure that callers test for by that identifier.
TEST(ErrorIdsThroughTheEnvelope, EachIsRaisedAsAnApiFailureCarryingIt) {
  for (const char* id :
       {ErrorIds::WRONG_PATH, ErrorIds::FILE_DOES_NOT_EXIST, ErrorIds::FILE_ALREADY_EXIST,
        ErrorIds::FOLDER_ALREADY_EXIST, ErrorIds::MAX_LOGINS_EXCEEDS, ErrorIds::SHOULD_CHANGE_PASSWORD,
        ErrorIds::INVALID_VALUE, ErrorIds::INFORMATION_DOES_NOT_MATCH, ErrorIds::OPERATION_NOT_PERMITTED,
        ErrorIds::USER_HAS_NO_AUTHORITY_TO_RESOURCE, ErrorIds::INVALID_OPERATION_FILE_IS_LOCKED,
        ErrorIds::INVALID_DELETE_MODIFY_DATE, ErrorIds::ACCESS_TO_FILESPACE_DENIED, ErrorIds::FILESPACE_DOES_NOT_EXIST,
        ErrorIds::FOLDER_DOES_NOT_EXIST, ErrorIds::SOME_ERROR_NO_MESSAGE}) {
    // The identifier is put into the JSON without escaping, so one added to this list must not
    // contain a quote or a backslash.
    HVXClientTest::FakeRequest request(409, std::string(R"({"errorid":")") + id + R"(","message":"m"})");
    SCOPED_TRACE(id);
    ExpectThrows<Common::Exception>([&] { Api::ParseResponse(request, true); },
                                    [&](const Common::Exception& e) {
                                      EXPECT_TRUE(IsAPIFailureWithErrorId(e, id)) << id;
                                      // The status is only reachable on the derived type. A cast
                                      // to a reference throws std::bad_cast for another type, so a
                                      // different failure cannot pass here.
                                      EXPECT_EQ(dynamic_cast<const ExAPIFailure&>(e).GetStatusCode(), 409);
                                    });
  }
}

}  // namespace
}  // namespace HVXClient
