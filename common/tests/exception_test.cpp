#include "common/Exception.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

namespace Common {
namespace {

// Catches on a worker thread, stores the clone, and raises it again on the calling thread: the path
// every asynchronous failure takes.
std::unique_ptr<Exception> CloneOnAnotherThread(const Exception& original) {
  std::unique_ptr<Exception> stored;
  std::thread worker([&] {
    try {
      original.Rethrow();
    } catch (const Exception& e) {
      stored = e.Clone();
    }
  });
  worker.join();
  return stored;
}

template <class T>
const T& RethrowAs(const Exception& e, T& holder) {
  try {
    e.Rethrow();
  } catch (const T& caught) {
    holder = caught;
    return holder;
  } catch (...) {
    ADD_FAILURE() << "rethrown with another type than " << ReadableTypeName(typeid(T));
  }
  return holder;
}

TEST(ExceptionCloneAcrossThreads, ExAbortStaysAnAbort) {
  std::unique_ptr<Exception> clone = CloneOnAnotherThread(ExAbort());
  EXPECT_TRUE(IsAbort(*clone));
  ExAbort holder;
  RethrowAs(*clone, holder);
  EXPECT_STREQ(clone->what(), "ExAbort");
}

TEST(ExInternalErrorTest, TextsOfAReplyOfTheWrongClass) {
  const ExInternalError narrow(6, "CHVXClientManager::Dir", "");
  EXPECT_EQ(narrow.GetError(), 0u);
  EXPECT_EQ(narrow.GetDetail(), "CHVXClientManager::Dir");
  EXPECT_EQ(narrow.GetSecondDetail(), "");
  const ExInternalError wide(6, L"Dir \u00e4", L"second");
  EXPECT_EQ(wide.GetDetail(), "Dir \xc3\xa4");
  EXPECT_EQ(wide.GetSecondDetail(), "second");
  EXPECT_STREQ(wide.what(), "ExInternalError: reason = 6; error = 0");
}

TEST(ExceptionCloneAcrossThreads, ExInternalErrorKeepsReasonErrorDetailAndCachedText) {
  ExInternalError original(7, 1450);
  original.SetDetail("CHVXReqIsLogged");
  const std::string textBefore = original.what();  // builds the cache before copying
  std::unique_ptr<Exception> clone = CloneOnAnotherThread(original);
  ExInternalError holder(0, 0);
  const ExInternalError& back = RethrowAs(*clone, holder);
  EXPECT_EQ(back.GetReason(), 7);
  EXPECT_EQ(back.GetError(), 1450u);
  EXPECT_EQ(back.GetDetail(), "CHVXReqIsLogged");
  EXPECT_EQ(textBefore, "ExInternalError: reason = 7; error = 1450");
  EXPECT_STREQ(back.what(), "ExInternalError: reason = 7; error = 1450");
}

TEST(ExceptionCloneAcrossThreads, ReasonClassesKeepTheirReason) {
  {
    ExDateTime holder(-1);
    EXPECT_EQ(RethrowAs(*CloneOnAnotherThread(ExDateTime(3)), holder).GetReason(), 3);
    EXPECT_STREQ(holder.what(), "ExDateTime");
  }
  {
    ExApplicationVersion holder(-1);
    EXPECT_EQ(RethrowAs(*CloneOnAnotherThread(ExApplicationVersion(1)), holder).GetReason(), 1);
    EXPECT_STREQ(holder.what(), "ExApplicationVersion");
  }
  {
    ExSSLCrypto holder(-1);
    EXPECT_EQ(RethrowAs(*CloneOnAnotherThread(ExSSLCrypto(4)), holder).GetReason(), 4);
    EXPECT_STREQ(holder.what(), "ExSSLCrypto");
  }
}

TEST(ExceptionCloneAcrossThreads, ExSystemErrorMiscKeepsUserTextAndError) {
  ExSystemErrorMisc holder(L"", 0);
  const auto& back = RethrowAs(*CloneOnAnotherThread(ExSystemErrorMisc(L"Keine Verbindung \u00e4", 10061)), holder);
  EXPECT_EQ(back.GetUserText(), L"Keine Verbindung \u00e4");
  EXPECT_EQ(back.GetError(), 10061u);
  EXPECT_STREQ(back.what(), "ExSystemErrorMisc");
}

TEST(ExceptionCloneAcrossThreads, ExUnknownStdExceptionKeepsWrappedTypeAndText) {
  ExUnknownStdException original{std::runtime_error("disk on fire")};
  ExUnknownStdException holder{std::logic_error("")};
  const auto& back = RethrowAs(*CloneOnAnotherThread(original), holder);
  EXPECT_EQ(back.GetWrappedType(), typeid(std::runtime_error));
  EXPECT_EQ(back.GetWrappedText(), "disk on fire");
  EXPECT_STREQ(back.what(), "std::runtime_error: disk on fire");
}

TEST(CloneException, WrapsForeignExceptionsAndClonesOwnOnes) {
  std::unique_ptr<Exception> wrapped = CloneException(std::bad_alloc());
  ASSERT_NE(dynamic_cast<ExUnknownStdException*>(wrapped.get()), nullptr);
  const std::string text = wrapped->what();
  EXPECT_EQ(text.rfind("std::bad_alloc: ", 0), 0u) << text;
  EXPECT_EQ(text, "std::bad_alloc: " + std::string(std::bad_alloc().what()));

  std::unique_ptr<Exception> abort = CloneException(ExAbort());
  EXPECT_TRUE(IsAbort(*abort));
  EXPECT_FALSE(IsAbort(*CloneException(ExDateTime(0))));
}

TEST(ExceptionText, AbstractClassesHaveEmptyTextConcreteOnesNever) {
  ExAbort abort;
  const Exception& asBase = abort;
  EXPECT_STREQ(static_cast<const std::runtime_error&>(asBase).std::runtime_error::what(), "");
  EXPECT_STRNE(asBase.what(), "");
}

TEST(ExceptionText, RuleCoversReasonFieldsAndInnerException) {
  const ExDateTime inner(1);
  EXPECT_EQ(BuildExceptionText("ExPipe", 4), "ExPipe: reason = 4");
  EXPECT_EQ(BuildExceptionText("ExPipe", 4, {"error = 232"}), "ExPipe: reason = 4; error = 232");
  EXPECT_EQ(BuildExceptionText("ExCurl", 2, {"code = 28", "http = 0"}, &inner),
            "ExCurl: reason = 2; code = 28; http = 0; > ExDateTime");
  EXPECT_EQ(BuildExceptionText("ExClient", -1, {}, &inner), "ExClient: reason = -1; > ExDateTime");
}

TEST(ExceptionText, NoNestedExceptionUnlessCarried) {
  EXPECT_EQ(ExAbort().GetNested(), nullptr);
  EXPECT_EQ(ExInternalError(1, 2).GetNested(), nullptr);
  EXPECT_EQ(ExSystemErrorMisc(L"x", 2).GetNested(), nullptr);
  EXPECT_EQ(ExUnknownStdException(std::bad_alloc()).GetNested(), nullptr);
}

struct ClassifierCase {
  DWORD error;
  bool accessDenied;
  bool notFound;
  bool alreadyExists;
};

class SystemErrorClassifiers : public ::testing::TestWithParam<ClassifierCase> {};

TEST_P(SystemErrorClassifiers, FollowTheErrorNumber) {
  const ClassifierCase& c = GetParam();
  const ExInternalError e(0, c.error);
  EXPECT_EQ(e.IsAccessDenied(), c.accessDenied);
  EXPECT_EQ(e.IsNotFound(), c.notFound);
  EXPECT_EQ(e.IsAlreadyExists(), c.alreadyExists);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SystemErrorClassifiers,
    ::testing::Values(ClassifierCase{5, true, false, false}, ClassifierCase{32, true, false, false},
                      ClassifierCase{33, true, false, false}, ClassifierCase{2, false, true, false},
                      ClassifierCase{3, false, true, false}, ClassifierCase{161, false, false, false},
                      ClassifierCase{123, false, false, false}, ClassifierCase{80, false, false, true},
                      ClassifierCase{183, false, false, true}, ClassifierCase{0, false, false, false}));

}  // namespace
}  // namespace Common
