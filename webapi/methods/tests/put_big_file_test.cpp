// Chunked upload against the web stand-in: the pieces each file size makes, what the service holds
// afterwards, the retry counts after faults on a piece, abort during a pause, and failures while a piece
// is prepared.

#include "webapi/methods/PutBigFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "common/File.h"
#include "common/Text.h"
#include "testing/WireRequest.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/transport/AsyncFileRead.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::API;
using HVXClient::Client;
using HVXClient::PutBigFile;
using Api = API<wchar_t>;
using FileInfo = Api::PutFileInformation;

constexpr std::int64_t kPiece = PutBigFile::kPieceSize;
// What a busy front end answers: HTTP 503 without the service's envelope.
constexpr const char* kBusyPage = "<html>busy</html>";

// Bytes that differ from piece to piece, so a piece sent from the wrong place shows in the hash.
std::string Pattern(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

// A source whose repositioning to `failFrom` or beyond fails, as a file that went away would.
class SeekLimitedSource final : public Common::IReadWithSize {
 public:
  SeekLimitedSource(std::string bytes, std::uint64_t failFrom) : m_inner(std::move(bytes)), m_failFrom(failFrom) {}
  std::size_t Read(void* buffer, std::size_t n) override { return m_inner.Read(buffer, n); }
  void Seek(std::uint64_t position) override {
    if (position >= m_failFrom) throw Common::ExFile(Common::ExFile::SizeOrPosition, L"/gone", 6);
    m_inner.Seek(position);
  }
  std::uint64_t GetSize() override { return m_inner.GetSize(); }

 private:
  StringSource m_inner;
  const std::uint64_t m_failFrom;
};

class PutBigFileTest : public EngineTest {
 protected:
  PutBigFileTest() {
    client = std::make_unique<Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
  }

  std::wstring WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = (folder.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return Common::FromFileNameBytes(path);
  }

  static FileInfo FromStream(const std::wstring& localPath, const std::wstring& path, std::int64_t size) {
    return FileInfo(Common::FromUtf8(kFilespace), path, std::make_shared<HVXClient::AsyncFileRead>(localPath), size,
                    false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, L"", std::nullopt);
  }
  static FileInfo FromSource(std::shared_ptr<Common::IReadWithSize> source, const std::wstring& path) {
    return FileInfo(Common::FromUtf8(kFilespace), path, std::move(source), false, std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, L"", std::nullopt);
  }

  // "ok" or the failure that ended the upload.
  static std::string Run(PutBigFile& upload) {
    try {
      Common::RunSync(upload);
      return "ok";
    } catch (const Common::Exception& e) {
      return Describe(e);
    }
  }

  // The chunk parameters of each putfile the stand-in saw: "start/commit/entry size".
  std::vector<std::string> Pieces() {
    std::vector<std::string> pieces;
    for (const auto& request : service.Requests().OfMethod("putfile")) {
      std::uint64_t size = request.bodySize;
      if (!request.parts.empty()) size = request.parts[0].size;  // an empty file goes as a form
      pieces.push_back(request.Parameter("startPosition") + "/" + request.Parameter("commitUpload") + "/" +
                       request.Parameter("entryId") + " " + std::to_string(size));
    }
    return pieces;
  }

  bool Listed(const std::string& path) { return service.Model().ListIfPresent("alice", kFilespace, path).has_value(); }

  // Requests of the second piece meet faults: each element of `faults` is met by one request in turn.
  void FaultSecondPiece(std::vector<Testing::Fault> faults) {
    auto met = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t kind = 0; kind < 2; ++kind) {
      service.Faults().AddWhen(
          [met, faults, kind](const Testing::RecordedRequest& r) {
            if (r.method != "putfile" || r.Parameter("startPosition") != std::to_string(kPiece)) return false;
            // The first rule counts each request once; the second looks at the same count.
            const std::size_t n = kind == 0 ? (*met)++ : *met - 1;
            return n < faults.size() && (faults[n].kind == Testing::Fault::Kind::Status) == (kind == 0);
          },
          kind == 0 ? Testing::Fault::WithStatus(503, kBusyPage) : Testing::Fault::Of(Testing::Fault::Kind::Reset));
    }
  }

  std::unique_ptr<Client> client;
  TestSupport::TempFolder folder{"put-big-file"};
};

// Each size makes the pieces it should; the file shows only once committed, with the source's bytes.
TEST_F(PutBigFileTest, EachSizeMakesItsPiecesAndStoresTheExactBytes) {
  const std::int64_t sizes[] = {0, 1, kPiece - 1, kPiece, kPiece + 1, 25 * 1024 * 1024};
  bool fromStream = true;
  for (const std::int64_t size : sizes) {
    SCOPED_TRACE(size);
    service.Requests().Clear();
    const std::string bytes = Pattern(size);
    const std::string remote = "/big-" + std::to_string(size) + ".bin";
    // Every chunked piece notes whether the file was visible when it arrived.
    auto visibleEarly = std::make_shared<std::atomic<bool>>(false);
    service.Faults().AddWhen(
        [this, visibleEarly, remote](const Testing::RecordedRequest& r) {
          if (r.method == "putfile" && !r.Parameter("startPosition").empty() && Listed(remote)) *visibleEarly = true;
          return false;
        },
        Testing::Fault::WithStatus(500));
    const FileInfo file = fromStream ? FromStream(WriteFile("f.bin", bytes), Common::FromUtf8(remote), size)
                                     : FromSource(std::make_shared<StringSource>(bytes), Common::FromUtf8(remote));
    fromStream = !fromStream;
    PutBigFile upload(*client, file, std::chrono::milliseconds(10));
    ASSERT_EQ(Run(upload), "ok");
    service.Faults().Clear();

    ASSERT_EQ(upload.GetResult().size(), 1u);
    const std::string entryId = Common::ToUtf8(upload.GetResult()[0].entryId);
    EXPECT_FALSE(entryId.empty());
    std::vector<std::string> expected;
    if (size <= kPiece) {
      expected.push_back("// " + std::to_string(size));
    } else {
      for (std::int64_t offset = 0; offset < size; offset += kPiece) {
        const bool last = offset + kPiece >= size;
        expected.push_back(std::to_string(offset) + "/" + (last ? "true" : "false") + "/" + (offset ? entryId : "") +
                           " " + std::to_string(std::min(kPiece, size - offset)));
      }
    }
    EXPECT_EQ(Pieces(), expected);
    EXPECT_FALSE(*visibleEarly);
    EXPECT_EQ(Testing::Sha256Hex(service.Model().ReadFile(kFilespace, remote)), Testing::Sha256Hex(bytes));
    const Common::Progress progress = upload.GetProgress();
    EXPECT_GE(progress.done, size);
  }
}

// Faults on the second piece: transient answers (503) are tried 5 times in a row, broken connections
// (resets, libcurl 56) 10 times; each kind resets the other's count, so alternating faults never end by
// count.
TEST_F(PutBigFileTest, FailedPiecesAreSentAgainWithinTheirCounts) {
  using Testing::Fault;
  const Fault status = Fault::WithStatus(503, kBusyPage);
  const Fault reset = Fault::Of(Fault::Kind::Reset);
  struct Case {
    std::string name;
    std::vector<Fault> faults;
    std::string outcome;
    std::size_t secondPieceRequests;
  };
  std::vector<Fault> alternating;
  for (int i = 0; i < 16; ++i) alternating.push_back(i % 2 ? reset : status);
  const std::vector<Case> cases = {
      {"503 x5", std::vector<Fault>(5, status),
       "ExAPIFailure: reason = 1; HTTP status = 503; errorid = ; message = ", 5},
      {"503 x4", std::vector<Fault>(4, status), "ok", 5},
      {"reset x10", std::vector<Fault>(10, reset), "ExCurl 0/56", 10},
      {"reset x9", std::vector<Fault>(9, reset), "ok", 10},
      {"alternating x16", alternating, "ok", 17},
  };
  const std::string bytes = Pattern(kPiece + 1);
  const std::wstring local = WriteFile("two-pieces.bin", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.Requests().Clear();
    service.Faults().Clear();
    FaultSecondPiece(c.faults);
    const std::string remote = "/retry-" + std::to_string(&c - cases.data()) + ".bin";
    PutBigFile upload(*client, FromStream(local, Common::FromUtf8(remote), kPiece + 1), std::chrono::milliseconds(10));
    EXPECT_EQ(Run(upload), c.outcome);
    const auto pieces = Pieces();
    const std::size_t second = static_cast<std::size_t>(
        std::count_if(pieces.begin(), pieces.end(), [](const std::string& p) { return p.rfind("10485760/", 0) == 0; }));
    EXPECT_EQ(second, c.secondPieceRequests);
    EXPECT_EQ(pieces.size(), second + 1);  // the first piece went once
    EXPECT_EQ(Listed(remote), c.outcome == "ok");
    if (c.outcome == "ok") {
      EXPECT_EQ(Testing::Sha256Hex(service.Model().ReadFile(kFilespace, remote)), Testing::Sha256Hex(bytes));
    }
  }
}

// The pause before a piece is sent again leaves the transport free for other calls, and Abort ends it
// at once: nothing further is sent and nothing is committed.
TEST_F(PutBigFileTest, AbortDuringAPauseEndsTheUploadAtOnce) {
  service.Model().SeedFile(kFilespace, "/other.txt", "other");
  service.Faults().AddWhen(
      [](const Testing::RecordedRequest& r) {
        return r.method == "putfile" && r.Parameter("startPosition") == std::to_string(kPiece);
      },
      Testing::Fault::WithStatus(503, kBusyPage));
  PutBigFile upload(*client, FromStream(WriteFile("a.bin", Pattern(kPiece + 1)), L"/aborted.bin", kPiece + 1),
                    std::chrono::minutes(10));
  auto completion = std::make_shared<RecordingCompletion>();
  EXPECT_FALSE(upload.Begin(completion));
  ASSERT_TRUE(service.Requests().WaitFor(
      [](const std::vector<Testing::RecordedRequest>& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const Testing::RecordedRequest& r) { return r.method == "putfile" && r.status == 503; });
      },
      std::chrono::seconds(60)));

  // While the upload pauses, another call on the same client runs to its end.
  auto writer = std::make_shared<VectorWriter>();
  HVXClient::CallSync<Api::GetFileImpl>(client.get(),
                                        {Common::FromUtf8(kFilespace), {L"/other.txt"}, std::nullopt, writer, {}});
  EXPECT_EQ(writer->Bytes(), "other");
  EXPECT_FALSE(completion->WaitFor(1, std::chrono::milliseconds(0)));

  const auto start = std::chrono::steady_clock::now();
  upload.Abort();
  ASSERT_TRUE(completion->WaitFor(1, std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // not the 10-minute pause
  EXPECT_EQ(completion->Deliveries()[0].outcome, "abort");
  EXPECT_EQ(completion->Deliveries()[0].mode, Common::kCompletedElsewhere);
  EXPECT_EQ(service.Requests().Count("putfile"), 2u);
  EXPECT_FALSE(Listed("/aborted.bin"));
}

// A piece that cannot be prepared ends the upload with the preparation's own failure: at Begin for the
// first piece, after the earlier pieces for a later one.
TEST_F(PutBigFileTest, APreparationFailureEndsTheUploadWithIt) {
  const std::string bytes = Pattern(kPiece + 1);
  for (const std::uint64_t failFrom : {std::uint64_t{kPiece}, std::uint64_t{0}}) {
    SCOPED_TRACE(failFrom);
    service.Requests().Clear();
    auto failing = std::make_shared<SeekLimitedSource>(bytes, failFrom);
    PutBigFile upload(*client, FromSource(failing, L"/prepared.bin"), std::chrono::milliseconds(10));
    auto completion = std::make_shared<RecordingCompletion>();
    const bool inBegin = upload.Begin(completion);
    ASSERT_TRUE(completion->WaitFor(1));
    const Delivery delivery = completion->Deliveries()[0];
    EXPECT_EQ(delivery.outcome, "ExFile");
    const auto* error = dynamic_cast<const Common::ExFile*>(delivery.failure.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetPath(), L"/gone");
    EXPECT_EQ(error->GetError(), 6u);
    EXPECT_EQ(inBegin, failFrom == 0);
    EXPECT_EQ(service.Requests().Count("putfile"), failFrom == 0 ? 0u : 1u);
    EXPECT_FALSE(Listed("/prepared.bin"));
  }
}

}  // namespace
}  // namespace HVXClientTest
