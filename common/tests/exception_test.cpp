/*
 * Checks that an exception caught on one thread can be cloned and raised again on another without
 * losing its class, fields or text. CloneOnAnotherThread makes the trip, and ExpectThrows then
 * asks for the concrete class and inspects what arrived. The remaining tests cover the wrapping of
 * foreign exceptions, the rule that builds the texts, and the questions answered from a system
 * error number.
 */
#include "common/Exception.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

// Catches on a worker thread, stores the clone, and raises it again on the calling thread: the path
// every asynchronous failure takes.
std::unique_ptr<Exception> CloneOnAnotherThread(const Exception& original) {
  // The worker writes this and the caller reads it only after join(), which orders the two
  // accesses, so no lock is needed.
  std::unique_ptr<Exception> stored;
  std::thread worker([&] {
    try {
      original.Rethrow();
    } catch (const Exception& e) {
      // The caught object ends with its handler, so only a separate copy can outlive the worker.
      // Catching by reference to the base keeps the full object for Clone() to work on.
      stored = e.Clone();
    }
  });
  worker.join();
  return stored;
}

TEST(ExceptionCloneAcrossThreads, ExAbortStaysAnAbort) {
  // The temporary lives until the end of this full expression, and the helper joins its worker
  // before it returns, so the reference stays valid on the other thread.
  std::unique_ptr<Exception> clone = CloneOnAnotherThread(ExAbort());
  EXPECT_TRUE(IsAbort(*clone));
  ExpectThrows<ExAbort>([&] { clone->Rethrow(); }, [](const ExAbort& e) { EXPECT_STREQ(e.what(), "ExAbort"); });
}

TEST(ExInternalErrorTest, TextsOfAReplyOfTheWrongClass) {
  const ExInternalError narrow(6, "CHVXClientManager::Dir", "");
  // This constructor takes two texts and no error number, so the error reads 0.
  EXPECT_EQ(narrow.GetError(), 0u);
  EXPECT_EQ(narrow.GetDetail(), "CHVXClientManager::Dir");
  EXPECT_EQ(narrow.GetSecondDetail(), "");
  const ExInternalError wide(6, L"Dir \u00e4", L"second");
  // Wide details are kept as UTF-8: U+00E4 becomes the two bytes C3 A4.
  EXPECT_EQ(wide.GetDetail(), "Dir \xc3\xa4");
  EXPECT_EQ(wide.GetSecondDetail(), "second");
  // The details stay out of what(), which shows just the reason and the error.
  EXPECT_STREQ(wide.what(), "ExInternalError: reason = 6; error = 0");
}

TEST(ExceptionCloneAcrossThreads, ExInternalErrorKeepsReasonErrorDetailAndCachedText) {
  ExInternalError original(7, 1450);
  original.SetDetail("CHVXReqIsLogged");
  const std::string textBefore = original.what();  // builds the cache before copying
  EXPECT_EQ(textBefore, "ExInternalError: reason = 7; error = 1450");
  std::unique_ptr<Exception> clone = CloneOnAnotherThread(original);
  ExpectThrows<ExInternalError>([&] { clone->Rethrow(); },
                                [](const ExInternalError& e) {
                                  EXPECT_EQ(e.GetReason(), 7);
                                  EXPECT_EQ(e.GetError(), 1450u);
                                  EXPECT_EQ(e.GetDetail(), "CHVXReqIsLogged");
                                  EXPECT_STREQ(e.what(), "ExInternalError: reason = 7; error = 1450");
                                });
}

TEST(ExceptionCloneAcrossThreads, ReasonClassesKeepTheirReason) {
  ExpectThrows<ExDateTime>([] { CloneOnAnotherThread(ExDateTime(3))->Rethrow(); },
                           [](const ExDateTime& e) {
                             EXPECT_EQ(e.GetReason(), 3);
                             // The text is the bare class name, so a reason lost in cloning would
                             // show only through GetReason().
                             EXPECT_STREQ(e.what(), "ExDateTime");
                           });
  ExpectThrows<ExApplicationVersion>([] { CloneOnAnotherThread(ExApplicationVersion(1))->Rethrow(); },
                                     [](const ExApplicationVersion& e) {
                                       EXPECT_EQ(e.GetReason(), 1);
                                       EXPECT_STREQ(e.what(), "ExApplicationVersion");
                                     });
  ExpectThrows<ExSSLCrypto>([] { CloneOnAnotherThread(ExSSLCrypto(4))->Rethrow(); },
                            [](const ExSSLCrypto& e) {
                              EXPECT_EQ(e.GetReason(), 4);
                              EXPECT_STREQ(e.what(), "ExSSLCrypto");
                            });
}

TEST(ExceptionCloneAcrossThreads, ExSystemErrorMiscKeepsUserTextAndError) {
  const ExSystemErrorMisc original(L"Keine Verbindung \u00e4", 10061);
  ExpectThrows<ExSystemErrorMisc>([&] { CloneOnAnotherThread(original)->Rethrow(); },
                                  [](const ExSystemErrorMisc& e) {
                                    EXPECT_EQ(e.GetUserText(), L"Keine Verbindung \u00e4");
                                    EXPECT_EQ(e.GetError(), 10061u);
                                    EXPECT_STREQ(e.what(), "ExSystemErrorMisc");
                                  });
}

TEST(ExceptionCloneAcrossThreads, ExUnknownStdExceptionKeepsWrappedTypeAndText) {
  const ExUnknownStdException original{std::runtime_error("disk on fire")};
  ExpectThrows<ExUnknownStdException>([&] { CloneOnAnotherThread(original)->Rethrow(); },
                                      [](const ExUnknownStdException& e) {
                                        // The runtime_error passed to the constructor was a
                                        // temporary and is long gone, so the wrapper must hold the
                                        // type and the text by itself.
                                        EXPECT_EQ(e.GetWrappedType(), typeid(std::runtime_error));
                                        EXPECT_EQ(e.GetWrappedText(), "disk on fire");
                                        EXPECT_STREQ(e.what(), "std::runtime_error: disk on fire");
                                      });
}

TEST(CloneException, WrapsForeignExceptionsAndClonesOwnOnes) {
  std::unique_ptr<Exception> wrapped = CloneException(std::bad_alloc());
  // A fatal check, because the pointer is dereferenced on the next line.
  ASSERT_NE(dynamic_cast<ExUnknownStdException*>(wrapped.get()), nullptr);
  const std::string text = wrapped->what();
  EXPECT_EQ(text.rfind("std::bad_alloc: ", 0), 0u) << text;
  // The standard leaves the text of bad_alloc to the library, so the expected string is built from
  // it instead of being spelled out.
  EXPECT_EQ(text, "std::bad_alloc: " + std::string(std::bad_alloc().what()));

  std::unique_ptr<Exception> abort = CloneException(ExAbort());
  EXPECT_TRUE(IsAbort(*abort));
  EXPECT_FALSE(IsAbort(*CloneException(ExDateTime(0))));
}

TEST(ExceptionText, AbstractClassesHaveEmptyTextConcreteOnesNever) {
  ExAbort abort;
  const Exception& asBase = abort;
  // The qualified call bypasses the virtual what() and reads the text handed to std::runtime_error
  // itself. That one is empty, so the visible text can come only from the override.
  EXPECT_STREQ(static_cast<const std::runtime_error&>(asBase).std::runtime_error::what(), "");
  EXPECT_STRNE(asBase.what(), "");
}

TEST(ExceptionText, RuleCoversReasonFieldsAndInnerException) {
  const ExDateTime inner(1);
  EXPECT_EQ(BuildExceptionText("ExPipe", 4), "ExPipe: reason = 4");
  EXPECT_EQ(BuildExceptionText("ExPipe", 4, {"error = 232"}), "ExPipe: reason = 4; error = 232");
  // Fields follow the reason, separated by semicolons, and the inner exception comes last after ">
  // ". It contributes its own what(), which for ExDateTime is the bare name, so its reason 1 does
  // not appear.
  EXPECT_EQ(BuildExceptionText("ExCurl", 2, {"code = 28", "http = 0"}, &inner),
            "ExCurl: reason = 2; code = 28; http = 0; > ExDateTime");
  // A negative reason is printed as it is, and an empty field list leaves no stray separator.
  EXPECT_EQ(BuildExceptionText("ExClient", -1, {}, &inner), "ExClient: reason = -1; > ExDateTime");
}

TEST(ExceptionText, NoNestedExceptionUnlessCarried) {
  EXPECT_EQ(ExAbort().GetNested(), nullptr);
  EXPECT_EQ(ExInternalError(1, 2).GetNested(), nullptr);
  EXPECT_EQ(ExSystemErrorMisc(L"x", 2).GetNested(), nullptr);
  EXPECT_EQ(ExUnknownStdException(std::bad_alloc()).GetNested(), nullptr);
}

// One error number with the answers expected for it. The rows below fill the fields by position,
// so reordering the three flags would swap expectations without a compile error.
struct ClassifierCase {
  DWORD error;
  bool accessDenied;
  bool notFound;
  bool alreadyExists;
};

class SystemErrorClassifiers : public ::testing::TestWithParam<ClassifierCase> {};

TEST_P(SystemErrorClassifiers, FollowTheErrorNumber) {
  const ClassifierCase& c = GetParam();
  // The reason stays 0 in every row, so only the error number can decide the answers.
  const ExInternalError e(0, c.error);
  EXPECT_EQ(e.IsAccessDenied(), c.accessDenied);
  EXPECT_EQ(e.IsNotFound(), c.notFound);
  EXPECT_EQ(e.IsAlreadyExists(), c.alreadyExists);
}

// Each number sets at most one flag. The sharing and lock violations, 32 and 33, count as access
// denied just as 5 does, while 161, 123 and 0 must match none of the three questions.
INSTANTIATE_TEST_SUITE_P(
    Errors, SystemErrorClassifiers,
    ::testing::Values(ClassifierCase{5, true, false, false}, ClassifierCase{32, true, false, false},
                      ClassifierCase{33, true, false, false}, ClassifierCase{2, false, true, false},
                      ClassifierCase{3, false, true, false}, ClassifierCase{161, false, false, false},
                      ClassifierCase{123, false, false, false}, ClassifierCase{80, false, false, true},
                      ClassifierCase{183, false, false, true}, ClassifierCase{0, false, false, false}));

}  // namespace
}  // namespace Common
