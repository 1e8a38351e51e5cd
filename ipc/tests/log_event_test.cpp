/*
 * Checks the log event and the log entry that wraps it: what each constructor fills in, how the
 * level follows from the code or the exception, and the exact text sent through the pipe. Neither
 * record is a message, so a small carrier message takes it through the archive and back. The
 * exception is kept and shared within the process but is left out of the text, so a received
 * record has none.
 */
#include "ipc/messages/LogEvent.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/Operation.h"
#include "ipc/tests/SampleMessages.h"

namespace LogEventTest {

// Outside the anonymous namespace, so that the trace text names it predictably.
class UploadLargeFile final : public Common::QuickOperation {
 public:
  std::wstring GetDescription() const override { return L"upload /files/big.bin"; }

 protected:
  // Nothing is run: the trace tests use only the class name and the description.
  void Run() override {}
};

}  // namespace LogEventTest

namespace {

using Event = CHVXReqLogEvent::Event;

// A message that carries one record, as the log-event request carries an event and the server
// edition's log answer carries log entries.
template <class T>
class Carries : public CHVXRequestBase {
 public:
  // One function serves both directions, as the operator saves or loads depending on the archive.
  // The base part comes first, then the record, and this order is the order in the text.
  template <class Archive>
  void Serialize(Archive& ar) {
    ar& PipeArchive::BaseObject<CHVXRequestBase>(*this) & m_record;
  }
  T m_record;
};
using CarriesEvent = Carries<Event>;
using CarriesEntry = Carries<LogEventData>;

// Each call makes a new object, so a test that compares pointers must keep the one it passed in.
std::shared_ptr<const Common::Exception> SomeFailure() { return std::make_shared<Common::ExAbort>(); }

TEST(LogEvent, DefaultIsCodeZeroInformation) {
  const Event event;
  EXPECT_EQ(event.m_code, 0);
  EXPECT_EQ(event.m_level, Event::Information);
  // The number itself is pinned as well as the name, because the level is written to the text as a
  // number.
  EXPECT_EQ(event.m_level, 2);
  EXPECT_TRUE(event.m_path.empty() && event.m_path2.empty() && event.m_text.empty());
  EXPECT_EQ(event.m_exception, nullptr);
  EXPECT_EQ(event.m_size, 0);
}

TEST(LogEvent, CodesFortyNineToSeventySixAreErrors) {
  struct Case {
    int code;
    int level;
  };
  // 48 and 77 lie just outside the error range and 49 and 76 are its ends, so a bound that is off
  // by one shows up. Zero and negative codes stay information.
  for (const Case c : {Case{48, 2}, Case{49, 0}, Case{60, 0}, Case{76, 0}, Case{77, 2}, Case{0, 2}, Case{-1, 2}}) {
    EXPECT_EQ(Event(c.code, std::wstring(L"/p")).m_level, c.level) << "code " << c.code;
    EXPECT_EQ(Event(c.code, L"/p", L"/q").m_level, c.level) << "code " << c.code;
  }
}

TEST(LogEvent, ConstructorsFillWhatTheyAreGiven) {
  const auto failure = SomeFailure();

  const Event codeLevel(12, 3);
  EXPECT_EQ(codeLevel.m_code, 12);
  EXPECT_EQ(codeLevel.m_level, 3);

  const Event codeException(12, failure);
  // Code 12 alone is not in the error range; the exception is what makes this an error.
  EXPECT_EQ(codeException.m_level, Event::Error);
  EXPECT_EQ(codeException.m_exception, failure);

  const Event codePath(3, std::wstring(L"/a"));
  EXPECT_EQ(codePath.m_path, L"/a");
  EXPECT_EQ(codePath.m_exception, nullptr);

  const Event codePathException(3, L"/a", failure);
  EXPECT_EQ(codePathException.m_level, Event::Error);
  EXPECT_EQ(codePathException.m_path, L"/a");
  EXPECT_EQ(codePathException.m_exception, failure);

  // With two paths the new one comes first and the old one goes to m_path2.
  const Event renamed(9, L"/new", L"/old");
  EXPECT_EQ(renamed.m_path, L"/new");
  EXPECT_EQ(renamed.m_path2, L"/old");

  const Event full(7, 1, L"/a", L"/b", L"text");
  EXPECT_EQ(full.m_code, 7);
  EXPECT_EQ(full.m_level, 1);
  EXPECT_EQ(full.m_path, L"/a");
  EXPECT_EQ(full.m_path2, L"/b");
  EXPECT_EQ(full.m_text, L"text");

  const Event text(std::wstring(L"hello"));
  EXPECT_EQ(text.m_code, 1);
  EXPECT_EQ(text.m_level, Event::Information);
  EXPECT_EQ(text.m_text, L"hello");
}

TEST(LogEvent, ErrorDisplayEventIsCodeSixtyNine) {
  const Event event = Event::ForErrorDisplay(L"Cannot connect");
  EXPECT_EQ(event.m_code, 69);
  EXPECT_EQ(event.m_level, Event::Error);
  EXPECT_EQ(event.m_text, L"Cannot connect");
}

TEST(LogEvent, FailedRequestEventKeepsACopyOfTheException) {
  // The exception passed in is a temporary that is gone after this line, so the checks below need
  // the event to own a copy, and one that is still recognised as an abort.
  const Event fromTree = Event::ForFailedRequest(Common::ExAbort());
  EXPECT_EQ(fromTree.m_code, 68);
  EXPECT_EQ(fromTree.m_level, Event::Error);
  ASSERT_NE(fromTree.m_exception, nullptr);
  EXPECT_TRUE(Common::IsAbort(*fromTree.m_exception));

  // An exception from outside the Common::Exception family cannot be stored as it is. It is
  // wrapped in an ExUnknownStdException that keeps its text.
  const Event foreign = Event::ForFailedRequest(std::runtime_error("Eof"));
  auto* wrapped = dynamic_cast<const Common::ExUnknownStdException*>(foreign.m_exception.get());
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->GetWrappedText(), "Eof");
}

TEST(LogEvent, CopySharesTheExceptionObject) {
  // Copying an event copies the shared pointer, so both events refer to one exception object.
  const Event original(50, L"/a", SomeFailure());
  const Event copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.m_exception.get(), original.m_exception.get());
  EXPECT_EQ(copy.m_path, original.m_path);
  EXPECT_EQ(copy.m_level, original.m_level);
}

TEST(LogEvent, WireFormIsSixFieldsWithoutTheException) {
  PipeArchive::ClassTable table;
  table.Add<CarriesEvent>();
  CarriesEvent message;
  message.m_record = Event(55, 0, L"/a b", L"", L"line\nbreak");
  message.m_record.m_size = -1;
  // Attached so that its absence from the text below means something.
  message.m_record.m_exception = SomeFailure();

  std::string text;
  {
    // The archive lives in a scope of its own, so it is finished before the text is compared.
    PipeArchive::OutArchive archive(text);
    archive.RegisterClasses(table);
    archive.SaveMessage(message);
  }
  // After the header and the record's "0 0" come code 55, level 0 and the path as a count of 4 and
  // its UTF-16 bytes. The empty second path is a count of 0 and no bytes, which leaves two spaces
  // in a row. Then come the 10 characters of the text and the size, -1.
  EXPECT_EQ(text, "22 serialization::archive 5 0 1 0\n0 1 0\n1 0 0 55 0 4 " + IpcTesting::Utf16Bytes(u"/a b") +
                      " 0  10 " + IpcTesting::Utf16Bytes(u"line\nbreak") + " -1");

  PipeArchive::InArchive reader(text);
  reader.RegisterClasses(table);
  const auto back = reader.LoadMessage();
  // The message comes back as its base class. The cast to a reference throws if another class was
  // read, so the test fails there.
  const Event& event = dynamic_cast<CarriesEvent&>(*back).m_record;
  EXPECT_EQ(event.m_code, 55);
  EXPECT_EQ(event.m_level, 0);
  EXPECT_EQ(event.m_path, L"/a b");
  EXPECT_EQ(event.m_path2, L"");
  EXPECT_EQ(event.m_text, L"line\nbreak");
  EXPECT_EQ(event.m_size, -1);
  EXPECT_EQ(event.m_exception, nullptr);
}

TEST(LogEvent, AttachingAnExceptionMakesTheEventAnError) {
  Event event(3, 1, L"/a", L"", L"");
  const auto failure = SomeFailure();
  // The event starts at level 1 with a code outside the error range; attaching the exception
  // overrides the level.
  event.SetException(failure);
  EXPECT_EQ(event.m_level, Event::Error);
  EXPECT_EQ(event.GetException(), failure);
  EXPECT_EQ(event.GetPath(), L"/a");
  event.SetSize(-42);
  EXPECT_EQ(event.m_size, -42);
}

TEST(LogEventData, WireFormIsIssuerEventAndFolder) {
  PipeArchive::ClassTable table;
  table.Add<CarriesEntry>();
  CarriesEntry message;
  message.m_record = LogEventData(Common::LogIssuerInformation(L"Mirror", L"/m"), Event(3, L"x", L"y"), L"/m");
  // Set through the field and not through SetException, so the level stays 2. The expected text
  // therefore has "3 2" for code and level.
  message.m_record.m_event.m_exception = SomeFailure();

  std::string text;
  {
    PipeArchive::OutArchive archive(text);
    archive.RegisterClasses(table);
    archive.SaveMessage(message);
  }
  using IpcTesting::Utf16Bytes;
  // The entry's record, the issuer's record and its two texts, the event's record and fields, the folder.
  EXPECT_EQ(text, "22 serialization::archive 5 0 1 0\n0 1 0\n1 0 0 0 0 6 " + Utf16Bytes(u"Mirror") + " 2 " +
                      Utf16Bytes(u"/m") + " 0 0 3 2 1 " + Utf16Bytes(u"x") + " 1 " + Utf16Bytes(u"y") + " 0  0 2 " +
                      Utf16Bytes(u"/m"));

  PipeArchive::InArchive reader(text);
  reader.RegisterClasses(table);
  const auto back = reader.LoadMessage();
  const LogEventData& entry = dynamic_cast<CarriesEntry&>(*back).m_record;
  EXPECT_EQ(entry.m_issuer, message.m_record.m_issuer);
  EXPECT_EQ(entry.m_event.m_path2, L"y");
  EXPECT_EQ(entry.m_event.m_exception, nullptr);
  EXPECT_EQ(entry.m_mirrorPath, L"/m");
}

TEST(LogEventData, CopySharesTheEventsException) {
  const LogEventData original(Common::LogIssuerInformation(L"Mirror", L"/m"), Event(50, L"/a", SomeFailure()), L"/m");
  const LogEventData copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.m_event.m_exception.get(), original.m_event.m_exception.get());
  EXPECT_EQ(copy.m_issuer, original.m_issuer);
  EXPECT_EQ(copy.m_mirrorPath, L"/m");
}

TEST(LogEvent, TraceOfAnOperationIsCodeNineteenAndAnErrorOnlyForAFailure) {
  const LogEventTest::UploadLargeFile upload;
  // Kind 4 is the failure, the one kind that gets level 0. An abort, kind 5, is traced as
  // information like the others.
  const CHVXReqLogEvent::Event failed(upload, 4);
  EXPECT_EQ(failed.m_code, 19);
  EXPECT_EQ(failed.m_level, 0);
  // The text is made of the kind's name, the operation's class name with its namespace, an arrow
  // and the description.
  EXPECT_EQ(failed.m_text, L"OperationFailure: LogEventTest::UploadLargeFile--> upload /files/big.bin");
  EXPECT_TRUE(failed.m_path.empty());
  EXPECT_FALSE(failed.m_exception);
  for (int kind : {0, 1, 2, 3, 5}) {
    const CHVXReqLogEvent::Event trace(upload, kind);
    EXPECT_EQ(trace.m_code, 19);
    EXPECT_EQ(trace.m_level, 2) << kind;
  }
  EXPECT_EQ(CHVXReqLogEvent::Event(upload, 5).m_text,
            L"OperationAbort: LogEventTest::UploadLargeFile--> upload /files/big.bin");
}

}  // namespace
