// Asynchronous response targets and request bodies across the web stand-in over HTTPS: the transfer
// pauses while a write or read is in progress and resumes when it completes, in Begin, later on the
// transport thread, or on another thread; resumed downloads; progress; aborts and failures while paused.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "common/File.h"
#include "common/Text.h"
#include "testing/support/Eventually.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/TempFolder.h"
#include "webapi/transport/tests/AsyncDoubles.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using std::chrono::milliseconds;
using Testing::Fault;

// Numbered lines: a byte written twice, lost or out of order shows, and gzip shrinks them well, so one
// read from the network inflates to several chunks.
std::string NumberedLines(std::size_t size) {
  // A line is 32 to 35 bytes long: nine digits, 21 bytes of fixed text, one to four hex digits
  // (the remainder is at most 65520, fff0) and the line end. The loop can overshoot the size by at
  // most 34 bytes, so the 64 spare bytes avoid a reallocation, and the final resize cuts the last
  // line to the exact size.
  std::string text;
  text.reserve(size + 64);
  for (std::size_t line = 0; text.size() < size; ++line) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%09zu the quick brown fox %zx\n", line, line * 2654435761u % 65521);
    text += buffer;
  }
  text.resize(size);
  return text;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the foreign exception a failure carries.
std::string NestedText(const Delivery& delivery) {
  // Gives "(none)" when there is no failure or nothing nested in it. A standard exception arrives
  // wrapped in ExUnknownStdException, so its own text is taken out of the wrapper; any other
  // nested exception gives its what().
  if (!delivery.failure || !delivery.failure->GetNested()) return "(none)";
  const auto* wrapped = dynamic_cast<const Common::ExUnknownStdException*>(delivery.failure->GetNested());
  return wrapped ? wrapped->GetWrappedText() : delivery.failure->GetNested()->what();
}

// A writer in memory that can start again (Common::IResettableWrite).
class ResettableWriter final : public Common::IResettableWrite {
 public:
  explicit ResettableWriter(std::string initial = std::string()) : m_bytes(std::move(initial)) {}
  void Write(const void* buffer, std::size_t n) override { m_bytes.append(static_cast<const char*>(buffer), n); }
  void Finish() override {}
  // The position is the number of bytes held, so after Reset it is 0 again and the next Write
  // starts from the beginning.
  std::int64_t GetPosition() override { return static_cast<std::int64_t>(m_bytes.size()); }
  void Reset() override { m_bytes.clear(); }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

class AsyncTransferTest : public EngineTest {
 protected:
  std::string PutFileUrl(const std::string& path) const {
    // The path is encoded because it travels as a query value: a slash or an ampersand in it must
    // not be read as part of the URL.
    return Url("putfile?filespaceid=" + std::string(kFilespace) + "&path=" + Common::UrlEncode(path) +
               "&replace=true&clienttype=hvxe&clientversion=1.0");
  }

  std::shared_ptr<RequestCurl> Download(Curl& transport, const std::string& ticket, const std::string& path) const {
    auto request = transport.CreateRequest(GetFileUrl(path));
    request->SetCookies({{"ticket", ticket}});
    request->TrackContentLength();
    return request;
  }

  std::shared_ptr<RequestCurl> Upload(Curl& transport, const std::string& ticket, const std::string& path) const {
    auto request = transport.CreateRequest(PutFileUrl(path));
    request->SetCustomMethod("POST");
    request->SetHeaders({{"Content-Type", "application/octet-stream"}});
    request->SetCookies({{"ticket", ticket}});
    return request;
  }

  // An upload of `path` from the stream, or a download of it into the target.
  std::shared_ptr<RequestCurl> Transfer(Curl& transport, const std::string& ticket, const std::string& path,
                                        bool upload, const std::shared_ptr<MemoryTarget>& target,
                                        const std::shared_ptr<MemoryStream>& stream, std::size_t size) const {
    // Just one of target and stream is attached; the other stays idle, which lets the tests below
    // add up the counters of both. The upload goes to path + "-up", so it never replaces the
    // seeded file, and a test can ask whether the upload alone left a file behind.
    if (!upload) {
      auto request = Download(transport, ticket, path);
      request->SetResponseTarget(target, false);
      return request;
    }
    auto request = Upload(transport, ticket, path + "-up");
    request->SetBodyStream(stream, static_cast<std::int64_t>(size));
    return request;
  }

  // Waits until `condition` holds (generously: the machine may be loaded).
  static TestSupport::WaitResult Eventually(const std::function<bool()>& condition) {
    return TestSupport::Eventually(condition, std::chrono::seconds(60), milliseconds(1));
  }
};

// --- Downloads into targets that complete in each place

struct TargetCase {
  const char* name;
  Completes where;
  int delayMs;
  bool gzip;  // the body comes gzip-encoded: libcurl hands paused chunks over again joined with newer ones
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class TargetTest : public AsyncTransferTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetTest, ADownloadIntoAnAsynchronousTargetIsByteIdentical) {
  const TargetCase& c = GetParam();
  // The size is 4194427, an odd number, so the body cannot divide evenly into chunks of a power of
  // two and a short piece has to be handled too.
  const std::string contents = NumberedLines(4 * 1024 * 1024 + 123);
  service.Model().SeedFile(kFilespace, "/big.txt", contents);
  // The fault is added before the request is made, and the target must still receive the inflated
  // bytes: the comparison below is with the original contents.
  if (c.gzip) service.Faults().Add("getfile", Fault::Of(Fault::Kind::Gzip));
  auto target = std::make_shared<MemoryTarget>(c.where, milliseconds(c.delayMs));
  Curl transport(settings);
  const std::string ticket = LogIn(transport);

  auto request = Download(transport, ticket, "/big.txt");
  request->SetResponseTarget(target, false);
  EXPECT_EQ(Run(*request).outcome, "ok");
  EXPECT_EQ(request->GetStatusCode(), 200);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of text on a mismatch;
  // the size in the message gives a first hint instead.
  EXPECT_TRUE(target->Bytes() == contents) << "the target holds " << target->Bytes().size() << " bytes";
  // More than ten runs show that the body came in many pieces, so the transfer had to wait for the
  // target again and again. A body handed over in one piece would prove nothing about that.
  EXPECT_GT(target->Runs(), 10);
  EXPECT_TRUE(request->GetBody().empty());
  // The length announced for a gzip body counts its compressed bytes, so comparing progress with
  // contents.size() is left to the plain cases.
  if (!c.gzip) {
    EXPECT_EQ(request->GetProgress().done, static_cast<std::int64_t>(contents.size()));
    EXPECT_EQ(request->GetProgress().total, static_cast<std::int64_t>(contents.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetTest,
    ::testing::Values(TargetCase{"LateOnAnotherThread", Completes::OnWorker, 2, false},
                      TargetCase{"LateOnTheTransportThread", Completes::OnBeginningThread, 2, false},
                      TargetCase{"InBegin", Completes::InBegin, 0, false},
                      TargetCase{"GzipOnAnotherThread", Completes::OnWorker, 1, true},
                      TargetCase{"GzipOnTheTransportThread", Completes::OnBeginningThread, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Transfers paused at once for targets that complete in different places: a completion that arrives while
// the transport thread is inside another transfer's callback waits for the thread to leave libcurl.
TEST_F(AsyncTransferTest, DownloadsPausedAtOnceEachReachTheirTargetWhole) {
  const std::string contents = NumberedLines(2 * 1024 * 1024 + 99);
  service.Model().SeedFile(kFilespace, "/shared.txt", contents);
  TestSupport::TempFolder folder;
  const std::filesystem::path path = folder.path() / "file-target.txt";
  // Declared after folder and before transport. Locals are destroyed in reverse order, so the
  // transport goes first, then the file is closed, and only then is its folder removed.
  Common::File file(Common::FromFileNameBytes(path.string()),
                    Common::File::WriteAccess | Common::File::CreateAlways | Common::File::OverlappedIo);
  std::vector<std::shared_ptr<MemoryTarget>> targets;
  for (const Completes where : {Completes::OnBeginningThread, Completes::OnWorker, Completes::OnBeginningThread}) {
    targets.push_back(std::make_shared<MemoryTarget>(where, milliseconds(0)));
  }
  Curl transport(settings);
  const std::string ticket = LogIn(transport);

  auto completion = std::make_shared<RecordingCompletion>();
  std::vector<std::shared_ptr<RequestCurl>> requests;
  // The loop runs one step past the last target: with three targets there are four requests, and
  // the fourth writes to the real file.
  for (std::size_t i = 0; i <= targets.size(); ++i) {
    requests.push_back(Download(transport, ticket, "/shared.txt"));
    if (i < targets.size()) {
      requests.back()->SetResponseTarget(targets[i], false);
    } else {
      requests.back()->SetResponseTarget(file.CreateAsyncWrite(), false);
    }
  }
  // All four are begun before the first wait, so they can overlap on the one transport. They share
  // a single completion, which is why the wait below is for four deliveries.
  for (const auto& request : requests) request->Begin(completion);
  ASSERT_TRUE(completion->WaitFor(requests.size()));
  for (const Delivery& delivery : completion->Deliveries()) EXPECT_EQ(delivery.outcome, "ok");
  for (const auto& target : targets) EXPECT_TRUE(target->Bytes() == contents) << target->Bytes().size();
  EXPECT_TRUE(ReadWholeFile(path) == contents);
}

TEST_F(AsyncTransferTest, AnErrorAnswerNeverReachesTheTarget) {
  auto target = std::make_shared<MemoryTarget>(Completes::OnWorker, milliseconds(0));
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  auto request = Download(transport, ticket, "/missing.bin");
  request->SetResponseTarget(target, false);
  // An HTTP error is not a failed transfer: the outcome is "ok" and the status carries the 404.
  // The error text is kept in the request's own body, where the caller can read it, and the target
  // is not run even once, so a download file is not spoiled by it.
  EXPECT_EQ(Run(*request).outcome, "ok");
  EXPECT_EQ(request->GetStatusCode(), 404);
  EXPECT_EQ(target->Runs(), 0);
  EXPECT_NE(BodyOf(*request).find("FILE_DOES_NOT_EXIST"), std::string::npos);
}

TEST_F(AsyncTransferTest, ATargetThatHoldsDataNeedsResume) {
  Curl transport(settings);
  auto request = transport.CreateRequest(AppInfoUrl());
  TestSupport::ExpectThrows<std::runtime_error>(
      [&] {
        // The target already holds "x" and resume is false. The exception has to come from this
        // call itself, as the request is never begun here.
        request->SetResponseTarget(std::make_shared<MemoryTarget>(Completes::InBegin, milliseconds(0), "x"), false);
      },
      [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Cannot append data without resume"); });
}

// --- Uploads from streams that complete in each place

struct StreamCase {
  const char* name;
  // An empty value selects the file branch of the test, where piece and delayMs are not used.
  std::optional<Completes> where;  // none: a real file read with overlapped I/O
  int delayMs;
  std::size_t piece;  // the most one read gives
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class StreamTest : public AsyncTransferTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, AnUploadFromAnAsynchronousBodyIsByteIdentical) {
  const StreamCase& c = GetParam();
  const std::string contents = NumberedLines(3 * 1024 * 1024 + 7);
  TestSupport::TempFolder folder;
  // Declared outside the branch so that the file stays open until the test ends. The stream made
  // from it is used by the request long after the branch is left.
  std::unique_ptr<Common::File> file;
  std::shared_ptr<Common::AsyncRead> stream;
  if (c.where) {
    stream = std::make_shared<MemoryStream>(contents, c.piece, *c.where, milliseconds(c.delayMs));
  } else {
    const std::filesystem::path path = folder.path() / "source.bin";
    std::ofstream(path, std::ios::binary) << contents;
    file = std::make_unique<Common::File>(Common::FromFileNameBytes(path.string()),
                                          Common::File::ReadAccess | Common::File::OverlappedIo);
    stream = file->CreateAsyncRead(0);
  }
  Curl transport(settings);
  const std::string ticket = LogIn(transport);

  auto request = Upload(transport, ticket, "/up.bin");
  request->SetBodyStream(stream, static_cast<std::int64_t>(contents.size()));
  EXPECT_EQ(Run(*request).outcome, "ok");
  EXPECT_EQ(request->GetStatusCode(), 200) << BodyOf(*request);
  EXPECT_TRUE(service.Model().ReadFile(kFilespace, "/up.bin") == contents);
  // What the service counted as received is checked apart from the stored file. Taking element 0
  // also means that the upload must have arrived with the first putfile request.
  EXPECT_EQ(service.Requests().OfMethod("putfile").at(0).bodySize, contents.size());
  EXPECT_EQ(request->GetProgress().done, static_cast<std::int64_t>(contents.size()));
  EXPECT_EQ(request->GetProgress().total, static_cast<std::int64_t>(contents.size()));
}

// The piece sizes set how often a transfer has to go back to the stream. The body is 3145735
// bytes, so pieces of 1000 take at least 3146 reads, and pieces of 40000 at least 79.
INSTANTIATE_TEST_SUITE_P(Streams, StreamTest,
                         ::testing::Values(StreamCase{"LateOnAnotherThread", Completes::OnWorker, 1, 40000},
                                           StreamCase{"LateOnTheTransportThread", Completes::OnBeginningThread, 1,
                                                      65536},
                                           StreamCase{"InBeginInSmallPieces", Completes::InBegin, 0, 1000},
                                           StreamCase{"FileReadWithOverlappedIo", std::nullopt, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The announced size ends the body even when the stream has more.
TEST_F(AsyncTransferTest, AnUploadSendsNoMoreThanItsAnnouncedSize) {
  const std::string contents = NumberedLines(200000);
  auto stream = std::make_shared<MemoryStream>(contents, 30000, Completes::OnWorker, milliseconds(0));
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  auto request = Upload(transport, ticket, "/part.bin");
  // The limit is no multiple of the piece size. With full pieces, three reads give 90000 bytes and
  // only 10000 of the fourth may be sent; the stream could go on to 200000.
  request->SetBodyStream(stream, 100000);
  EXPECT_EQ(Run(*request).outcome, "ok");
  EXPECT_EQ(request->GetStatusCode(), 200) << BodyOf(*request);
  EXPECT_TRUE(service.Model().ReadFile(kFilespace, "/part.bin") == contents.substr(0, 100000));
}

// --- Resumed downloads

enum class Sink { FileTarget, ResettableTarget, PlainTarget, ResettableWriter, PlainWriter };

struct ResumeCase {
  const char* name;
  Sink sink;
  // When true, the service answers the resumed request with status 200 and the whole file instead
  // of 206 and the rest.
  bool rangeIgnored;
  bool succeeds;  // else ExCurl reason 4 and the sink keeps only the part it had
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeTest : public AsyncTransferTest, public ::testing::WithParamInterface<ResumeCase> {};

// A download broken mid-body is taken up at the offset reached. The rest (206) is appended; a service
// that sends the whole file instead (200) restarts a sink that can start again and fails any other, whose
// partial bytes then stay as they were: the whole file is never appended to them.
TEST_P(ResumeTest, ABrokenDownloadResumesAtTheOffsetReached) {
  const ResumeCase& c = GetParam();
  // Of the 2097157 bytes, the first download delivers 700001, which leaves 1397156 for the second.
  // The same number is then expected as the length of the partial content and as the start of the
  // range.
  constexpr std::size_t kBrokenAt = 700001;
  const std::string contents = NumberedLines(2 * 1024 * 1024 + 5);
  service.Model().SeedFile(kFilespace, "/resume.txt", contents);

  TestSupport::TempFolder folder;
  const std::filesystem::path path = folder.path() / "download.txt";
  std::unique_ptr<Common::File> file;
  std::shared_ptr<Common::AsyncWrite> target;
  std::shared_ptr<Common::IWrite> writer;
  // Reads back what the sink holds, whichever kind it is. The concrete type is lost once the sink
  // is stored in target or writer, so each case captures its own way to the bytes. For the file,
  // path is captured by reference and must outlive every call, which it does as a local of this
  // test.
  std::function<std::string()> held;
  // Each case sets either target or writer and leaves the other null. The attach lambda and the
  // choice of the expected message both rely on that.
  switch (c.sink) {
    case Sink::FileTarget:
      file = std::make_unique<Common::File>(Common::FromFileNameBytes(path.string()), Common::File::WriteAccess |
                                                                                          Common::File::CreateAlways |
                                                                                          Common::File::OverlappedIo);
      target = file->CreateAsyncWrite();
      held = [&] { return ReadWholeFile(path); };
      break;
    case Sink::ResettableTarget: {
      auto memory = std::make_shared<ResettableMemoryTarget>(Completes::OnWorker, milliseconds(0));
      held = [memory] { return memory->Bytes(); };
      target = memory;
      break;
    }
    case Sink::PlainTarget: {
      auto memory = std::make_shared<MemoryTarget>(Completes::OnBeginningThread, milliseconds(0));
      held = [memory] { return memory->Bytes(); };
      target = memory;
      break;
    }
    case Sink::ResettableWriter: {
      auto memory = std::make_shared<ResettableWriter>();
      held = [memory] { return memory->Bytes(); };
      writer = memory;
      break;
    }
    case Sink::PlainWriter: {
      auto memory = std::make_shared<VectorWriter>();
      held = [memory] { return memory->Bytes(); };
      writer = memory;
      break;
    }
  }
  Curl transport(settings);
  const std::string ticket = LogIn(transport);
  const auto attach = [&](RequestCurl& request, bool resume) {
    if (target) {
      request.SetResponseTarget(target, resume);
    } else {
      request.SetResponseWriter(writer, resume);
    }
  };

  service.Faults().Add("getfile", Fault::WithBytes(Fault::Kind::CloseMidBody, kBrokenAt));
  auto broken = Download(transport, ticket, "/resume.txt");
  attach(*broken, false);
  // The outcome reads as reason/curl code: here reason 0 with libcurl's own error for a body
  // shorter than announced. A failure of the sink shows as 4/0 below, with no libcurl code.
  EXPECT_EQ(Run(*broken).outcome, "ExCurl 0/" + std::to_string(CURLE_PARTIAL_FILE));
  // An ASSERT, because the rest of the test depends on it: the resume offset comes from what the
  // sink holds. All bytes that arrived before the break must have reached the sink by the time the
  // failure is delivered, even when it writes on another thread.
  ASSERT_TRUE(held() == contents.substr(0, kBrokenAt)) << held().size();

  // Added only after the broken download has ended, so that it meets the resumed request and not
  // the first one.
  if (c.rangeIgnored) service.Faults().Add("getfile", Fault::Of(Fault::Kind::IgnoreRange));
  auto resumed = Download(transport, ticket, "/resume.txt");
  // The same sink is attached again, this time with resume true, so the bytes it already holds are
  // accepted and set the start of the range.
  attach(*resumed, true);
  const Delivery delivery = Run(*resumed);
  const auto range = service.Requests().OfMethod("getfile").back().headers;
  // The range is open-ended, "bytes=700001-": the client asks for everything from its offset on
  // and names no end.
  EXPECT_NE(std::find(range.begin(), range.end(),
                      std::pair<std::string, std::string>("Range", "bytes=" + std::to_string(kBrokenAt) + "-")),
            range.end());
  EXPECT_EQ(resumed->GetStatusCode(), c.rangeIgnored ? 200 : 206);
  if (c.succeeds) {
    EXPECT_EQ(delivery.outcome, "ok");
    EXPECT_TRUE(held() == contents) << held().size();
    // Progress covers the whole file, not just this request: after a 206 that carried 1397156
    // bytes, done and total are both 2097157.
    EXPECT_EQ(resumed->GetProgress().done, static_cast<std::int64_t>(contents.size()));
    EXPECT_EQ(resumed->GetProgress().total, static_cast<std::int64_t>(contents.size()));
  } else {
    EXPECT_EQ(delivery.outcome, "ExCurl 4/0");
    const std::string expected =
        target ? "Can't write full file content when only part is expected. Use ResettableAsyncWrite for correct "
                 "processing this situation."
               : "Can't write full file content when only part is expected.";
    EXPECT_EQ(NestedText(delivery), expected);
    // The refusal must come before the first byte of the 200 answer is written, or the old part
    // would be followed by the start of the file.
    EXPECT_TRUE(held() == contents.substr(0, kBrokenAt)) << held().size();
  }
}

// The plain sinks succeed exactly when the range is honoured. The file target succeeds in both
// cases, so it must be able to start again from the beginning like the resettable ones.
INSTANTIATE_TEST_SUITE_P(Resume, ResumeTest,
                         ::testing::Values(ResumeCase{"FileTargetGetsTheRest", Sink::FileTarget, false, true},
                                           ResumeCase{"FileTargetRestartsOnTheWholeFile", Sink::FileTarget, true, true},
                                           ResumeCase{"ResettableTargetRestarts", Sink::ResettableTarget, true, true},
                                           ResumeCase{"PlainTargetGetsTheRest", Sink::PlainTarget, false, true},
                                           ResumeCase{"PlainTargetFailsOnTheWholeFile", Sink::PlainTarget, true, false},
                                           ResumeCase{"ResettableWriterRestarts", Sink::ResettableWriter, true, true},
                                           ResumeCase{"PlainWriterGetsTheRest", Sink::PlainWriter, false, true},
                                           ResumeCase{"PlainWriterFailsOnTheWholeFile", Sink::PlainWriter, true,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Progress

// Sampled from another thread while the transfer runs: done never goes back, never passes a known total,
// and ends at the total.
TEST_F(AsyncTransferTest, ProgressNeverGoesBackwardsAndEndsAtTheTotal) {
  const std::string contents = NumberedLines(2 * 1024 * 1024);
  service.Model().SeedFile(kFilespace, "/progress.txt", contents);
  auto target = std::make_shared<MemoryTarget>(Completes::OnWorker, milliseconds(1));
  // The delay of 1 ms for each read stretches the transfer: 2097152 bytes in pieces of at most
  // 20000 take at least 105 reads. That gives the sampling loop, which also sleeps 1 ms, time to
  // see values in the middle.
  auto stream = std::make_shared<MemoryStream>(contents, 20000, Completes::OnWorker, milliseconds(1));
  Curl transport(settings);
  const std::string ticket = LogIn(transport);

  // The download uses only the target and the upload only the stream, so both can be made once
  // before the loop without one pass disturbing the other.
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    auto request = Transfer(transport, ticket, "/progress.txt", upload, target, stream, contents.size());
    auto completion = std::make_shared<RecordingCompletion>();
    request->Begin(completion);
    std::vector<Common::Progress> samples;
    while (completion->Deliveries().empty()) {
      samples.push_back(request->GetProgress());
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(completion->Deliveries().at(0).outcome, "ok");
    // One more sample after the delivery. The last one taken in the loop may be older than the end
    // of the transfer, and the final checks need the end value.
    samples.push_back(request->GetProgress());
    std::size_t moving = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      EXPECT_GE(samples[i].done, samples[i - 1].done) << "sample " << i;
      // A negative total means that the size is not known yet, so there is no limit to compare
      // with.
      if (samples[i].total >= 0) {
        EXPECT_LE(samples[i].done, samples[i].total) << "sample " << i;
      }
      if (samples[i].done > 0 && samples[i].done < static_cast<std::int64_t>(contents.size())) ++moving;
    }
    // Guards the checks above: if every sample were 0 or the full size, they would hold without
    // having seen any movement.
    EXPECT_GT(moving, 0u) << "no sample saw the transfer under way";
    EXPECT_EQ(samples.back().done, static_cast<std::int64_t>(contents.size()));
    EXPECT_EQ(samples.back().total, static_cast<std::int64_t>(contents.size()));
  }
}

// --- Aborts and failures while paused

struct PausedCase {
  const char* name;
  bool upload;
  Completes where;
};

void PrintTo(const PausedCase& c, std::ostream* out) { *out << c.name; }

class PausedTest : public AsyncTransferTest, public ::testing::WithParamInterface<PausedCase> {};

// The target's (or stream's) first run never completes by itself: the transfer stays paused until the
// request is aborted, which ends it at once (long before any time limit), and nothing runs afterwards.
TEST_P(PausedTest, AnAbortWhilePausedEndsAtOnceWithoutFurtherRuns) {
  const PausedCase& c = GetParam();
  const std::string contents = NumberedLines(1024 * 1024);
  service.Model().SeedFile(kFilespace, "/held.txt", contents);
  // Without a delay value the first run stays pending until it is aborted, and the request can end
  // in no other way within the test.
  auto target = std::make_shared<MemoryTarget>(c.where, std::nullopt);
  auto stream = std::make_shared<MemoryStream>(contents, 65536, c.where, std::nullopt);
  Curl transport(settings);
  const std::string ticket = LogIn(transport);

  auto request = Transfer(transport, ticket, "/held.txt", c.upload, target, stream, contents.size());
  auto completion = std::make_shared<RecordingCompletion>();
  request->Begin(completion);
  // The abort must meet a run that has begun. Aborting before that would test a transfer that is
  // not paused at all.
  ASSERT_TRUE(Eventually([&] { return c.upload ? stream->Pending() : target->Pending(); }));
  std::this_thread::sleep_for(milliseconds(50));  // the transport thread goes back to its wait
  EXPECT_TRUE(completion->Deliveries().empty());

  request->Abort();
  ASSERT_TRUE(completion->WaitFor(1));
  EXPECT_EQ(completion->Deliveries().at(0).outcome, "abort");
  // Time for a wrong further run to show itself; checking right after the delivery could miss one
  // that begins a moment later.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(target->Bytes(), "");
  EXPECT_EQ(target->BegunAfterAbort() + stream->BegunAfterAbort(), 0);
  // The idle one of the pair adds 0, so a sum of 1 means that the run held at the start was the
  // only one.
  EXPECT_EQ(target->Runs() + stream->Runs(), 1);
  // The abort has to reach the held write or read as well. If it ended only the request, that run
  // would still be pending here.
  EXPECT_FALSE(target->Pending() || stream->Pending());
}

// InBegin has no row here: a run that completes inside Begin is never left pending, so there would
// be no pause to abort.
INSTANTIATE_TEST_SUITE_P(
    Paused, PausedTest,
    ::testing::Values(PausedCase{"TargetOnAnotherThread", false, Completes::OnWorker},
                      PausedCase{"TargetOnTheTransportThread", false, Completes::OnBeginningThread},
                      PausedCase{"StreamOnAnotherThread", true, Completes::OnWorker},
                      PausedCase{"StreamOnTheTransportThread", true, Completes::OnBeginningThread}),
    [](const auto& info) { return std::string(info.param.name); });

class FailingRunTest : public AsyncTransferTest, public ::testing::WithParamInterface<PausedCase> {};

// A write or read that fails ends the request with the failure (reason 4 for the target, 5 for the
// stream), wherever it completes, and the transfer begins no further run.
TEST_P(FailingRunTest, AFailedRunEndsTheRequestWithItsFailure) {
  const PausedCase& c = GetParam();
  const std::string contents = NumberedLines(1024 * 1024);
  service.Model().SeedFile(kFilespace, "/failing.txt", contents);
  auto target = std::make_shared<MemoryTarget>(c.where, milliseconds(0));
  // The limit lies inside the body of 1048576 bytes, so several runs succeed before one fails. For
  // the stream, four full pieces make 262144 bytes and the fifth would pass 300000.
  target->FailBeyond(300000);
  auto stream = std::make_shared<MemoryStream>(contents, 65536, c.where, milliseconds(0));
  stream->FailBeyond(300000);
  Curl transport(settings);
  const std::string ticket = LogIn(transport);

  auto request = Transfer(transport, ticket, "/failing.txt", c.upload, target, stream, contents.size());
  const Delivery delivery = Run(*request);
  EXPECT_EQ(delivery.outcome, c.upload ? "ExCurl 5/0" : "ExCurl 4/0");
  EXPECT_EQ(NestedText(delivery), c.upload ? "unreadable" : "disk full");
  // The count is taken once the failure has been delivered and compared again 100 ms later. The
  // number itself is left open, as it depends on how the network splits the body.
  const int runs = target->Runs() + stream->Runs();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(target->Runs() + stream->Runs(), runs);
  // What was written before the failure must be an unbroken start of the contents. For an upload
  // the target is unused and empty, so this holds by itself.
  EXPECT_TRUE(contents.starts_with(target->Bytes()));
  if (c.upload) {
    // The body ended short of its announced size, so the service must not have stored a partial
    // file under the upload's own path.
    EXPECT_THROW(service.Model().ReadFile(kFilespace, "/failing.txt-up"), std::exception);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failing, FailingRunTest,
    ::testing::Values(PausedCase{"TargetOnAnotherThread", false, Completes::OnWorker},
                      PausedCase{"TargetOnTheTransportThread", false, Completes::OnBeginningThread},
                      PausedCase{"TargetInBegin", false, Completes::InBegin},
                      PausedCase{"StreamOnAnotherThread", true, Completes::OnWorker},
                      PausedCase{"StreamOnTheTransportThread", true, Completes::OnBeginningThread}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HVXClientTest
