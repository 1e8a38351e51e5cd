/*
 * Checks that the client's exception classes keep their dynamic type and their fields when a
 * failure moves from one thread to another. The AcrossThreads cases build an exception, let a
 * helper throw and clone it on a worker thread, then raise the clone on the test thread and
 * compare its getters and text with the values it was built from. The clone is all that passes
 * between the threads, and the worker is joined before anyone reads it. The last case checks which
 * classes count as operation failures, which decides what a handler for that base catches.
 */
#include "webapi/transport/ClientExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace HVXClient {
namespace {

// The path of every asynchronous failure: caught on one thread, stored as a clone, raised again on another.
std::unique_ptr<Common::Exception> CloneOnAnotherThread(const Common::Exception& original) {
  // Written by the worker and read here without a lock, which holds only because the join below
  // orders the two.
  std::unique_ptr<Common::Exception> stored;
  std::thread worker([&] {
    try {
      // Only the base type is known here, so the object has to throw itself; catching by reference
      // then keeps the full object for Clone instead of a sliced copy.
      original.Rethrow();
    } catch (const Common::Exception& e) {
      stored = e.Clone();
    }
  });
  // Must come before the return: the worker captures locals of this function by reference.
  worker.join();
  return stored;
}

// Rethrows the clone and hands the caught object, with its static type T, to the check; fails when the
// clone arrives with another type.
template <class T>
void ExpectRethrownAs(const Common::Exception& clone, const std::function<void(const T&)>& check) {
  try {
    clone.Rethrow();
  } catch (const T& e) {
    // The handler also accepts classes derived from T, so the exact type needs its own comparison.
    EXPECT_EQ(typeid(e), typeid(T));
    check(e);
    // Returning from the handler is the only way to pass. A Rethrow that came back, or an
    // exception of another type, falls through to the failure at the end.
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "not rethrown as " << Common::ReadableTypeName(typeid(T));
}

TEST(ClientExceptionsAcrossThreads, ExClientKeepsReasonAndNested) {
  const ExClient original(0, std::make_shared<Common::ExAbort>());
  // The temporary pointer that owns the clone lives until this whole statement ends, so the
  // reference stays valid while the check runs.
  ExpectRethrownAs<ExClient>(*CloneOnAnotherThread(original), [](const ExClient& e) {
    EXPECT_EQ(e.GetReason(), 0);
    ASSERT_NE(e.GetNested(), nullptr);
    EXPECT_TRUE(Common::IsAbort(*e.GetNested()));
    // The nested exception's own text follows " > ", so the cause shows in what() without walking
    // the chain.
    EXPECT_STREQ(e.what(), "ExClient: reason = 0; > ExAbort");
  });
}

TEST(ClientExceptionsAcrossThreads, ExAPIFailureKeepsEveryField) {
  const ExAPIFailure original(0, 409, "FILE_ALREADY_EXIST", "it is there", {{"entryId", L"e-\U0001F600"}},
                              std::make_shared<ExAPIInternalError>("C", "M", std::vector<std::string>{"t"}));
  ExpectRethrownAs<ExAPIFailure>(*CloneOnAnotherThread(original), [](const ExAPIFailure& e) {
    EXPECT_EQ(e.GetReason(), 0);
    EXPECT_EQ(e.GetStatusCode(), 409);
    EXPECT_EQ(e.GetErrorId(), "FILE_ALREADY_EXIST");
    EXPECT_EQ(e.GetMessage(), "it is there");
    EXPECT_EQ(e.GetData("entryId"), L"e-\U0001F600");
    // GetNested gives a base pointer; the cast succeeds only if the nested exception kept its own
    // type as well.
    const auto* inner = dynamic_cast<const ExAPIInternalError*>(e.GetNested());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetClassName(), "C");
    // Unlike ExClient, the text leaves out the nested exception, and the data entries are not in
    // it either; they are reached through the getters.
    EXPECT_STREQ(e.what(),
                 "ExAPIFailure: reason = 0; HTTP status = 409; errorid = FILE_ALREADY_EXIST; message = it is there");
  });
}

TEST(ClientExceptionsAcrossThreads, ExAPIInternalErrorKeepsTheServiceException) {
  const ExAPIInternalError original("java.lang.NullPointerException", "null", {"at x", "at y"});
  ExpectRethrownAs<ExAPIInternalError>(*CloneOnAnotherThread(original), [](const ExAPIInternalError& e) {
    EXPECT_EQ(e.GetClassName(), "java.lang.NullPointerException");
    EXPECT_EQ(e.GetMessage(), "null");
    EXPECT_EQ(e.GetTrace(), (std::vector<std::string>{"at x", "at y"}));
    EXPECT_FALSE(e.IsAbsent());
    EXPECT_STREQ(e.what(), "ExAPIInternalError");
  });
  // Without arguments the object stands for no service exception at all, whereas the one above,
  // built with a class name, is not absent.
  EXPECT_TRUE(ExAPIInternalError().IsAbsent());
}

TEST(ClientExceptionsAcrossThreads, ExLoginFailedKeepsItsTextsAndCode) {
  ExpectRethrownAs<ExLoginFailed>(*CloneOnAnotherThread(ExLoginFailed(L"wrong password", "alice", "acme", 7)),
                                  [](const ExLoginFailed& e) {
                                    EXPECT_EQ(e.GetReasonText(), L"wrong password");
                                    EXPECT_EQ(e.GetUserName(), "alice");
                                    EXPECT_EQ(e.GetOrganization(), "acme");
                                    EXPECT_EQ(e.GetCode(), 7);
                                    EXPECT_STREQ(e.what(), "ExLoginFailed");
                                  });
}

// The three-text form used to leave the code unset; it is 0.
TEST(ClientExceptionsAcrossThreads, ExLoginFailedFromThreeTextsHasCodeZero) {
  ExpectRethrownAs<ExLoginFailed>(*CloneOnAnotherThread(ExLoginFailed(L"r", "u", "o")),
                                  [](const ExLoginFailed& e) { EXPECT_EQ(e.GetCode(), 0); });
}

// With no fields to compare, the exact type checked by the helper and the text are all that could
// get lost.
TEST(ClientExceptionsAcrossThreads, FieldlessClassesKeepTheirType) {
  ExpectRethrownAs<ExShouldChangePassword>(*CloneOnAnotherThread(ExShouldChangePassword()),
                                           [](const auto& e) { EXPECT_STREQ(e.what(), "ExShouldChangePassword"); });
  ExpectRethrownAs<ExTicketExpired>(*CloneOnAnotherThread(ExTicketExpired()),
                                    [](const auto& e) { EXPECT_STREQ(e.what(), "ExTicketExpired"); });
  ExpectRethrownAs<ExNotFound>(*CloneOnAnotherThread(ExNotFound()),
                               [](const auto& e) { EXPECT_STREQ(e.what(), "ExNotFound"); });
}

TEST(ClientExceptions, AreOperationFailuresExceptTheServiceException) {
  // Going through the base reference first makes the cast a runtime question about the object, as
  // it is for a handler that holds only the base.
  EXPECT_NE(dynamic_cast<const Common::ExOperation*>(&static_cast<const Common::Exception&>(ExClient(0))), nullptr);
  EXPECT_NE(dynamic_cast<const Common::ExOperation*>(&static_cast<const Common::Exception&>(ExAPIFailure(1, 500))),
            nullptr);
  EXPECT_EQ(dynamic_cast<const Common::ExOperation*>(&static_cast<const Common::Exception&>(ExAPIInternalError())),
            nullptr);
}

}  // namespace
}  // namespace HVXClient
