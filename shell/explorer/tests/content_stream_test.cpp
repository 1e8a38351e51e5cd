// A file's content read as the shell reads it: through the stream over the manager's data pipe, to the
// final answer, which decides whether the read succeeded and when the request connection is pooled again.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/AppStrings.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "shell/com/ComRef.h"
#include "shell/com/DataObject.h"
#include "shell/explorer/FileStreamDataFormat.h"
#include "shell/explorer/PipeToComStream.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "shell/host/LocalDropTarget.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

// None of the reads here yields 57005 bytes, so this value left in the count means the stream
// never stored one.
constexpr Com::ULONG kNotWritten = 0xDEADu;

// One read as its caller sees it. A count the stream never stored stays kNotWritten, and bytes is
// then empty.
struct ReadResult {
  Com::HRESULT hr;
  Com::ULONG count;
  std::string bytes;
};

// Each test opens a transfer, reads it by hand and then checks the results, the error boxes
// m_desktop recorded and where the request connection ended up.
class ContentStreamTest : public ExplorerFixture {
 protected:
  // m_client is made before this body runs, so the client must not need a running manager until
  // Open sends the first request.
  ContentStreamTest() { m_manager.Start(); }

  // A stream of `content` whose transfer ends with `final` (null: the manager closes the connection
  // instead of answering). The request connection goes back to the test's own pool, so the test can see
  // whether (and which) connection came back.
  Com::ComRef<Com::IStream> Open(const std::string& content, std::shared_ptr<CHVXRequestBase> final,
                                 std::int64_t size) {
    // The handler stays installed after Open has returned, so it keeps its own copies of the
    // content and the final answer.
    m_manager.On<CHVXReqGetFileStream>(
        [content, final](const CHVXRequestBase&) { return FakeManager::Reply::Stream(content, final); });
    // The size is given apart from the content, so a test can list a size that the manager then
    // does not send.
    FileStreamConnection transfer = m_client->GetFileStream(L"fs-1", L"/docs/report.txt", size);
    // Taken before the move below. With this second reference a use count of 2 means the stream
    // still holds the connection, and 1 means only the test does.
    m_request = transfer.request;
    // The stream gets a plain pointer, which stays valid because the streams are locals of the
    // test bodies and go before the fixture's members.
    transfer.pool = &m_pool;
    return Com::ComRef<Com::IStream>(CPipeToCOMStream::Create(std::move(transfer)));
  }
  static ReadResult Read(Com::IStream& stream, Com::ULONG count) {
    std::string buffer(count, '\0');
    Com::ULONG read = kNotWritten;
    const Com::HRESULT hr = stream.Read(buffer.data(), count, &read);
    // Cuts the buffer to what was reported: a request for 4 bytes answered with 2 gives "89"
    // without trailing zeros.
    buffer.resize(read == kNotWritten ? 0 : read);
    return {hr, read, buffer};
  }
  // Whether the transfer's request connection is the one the pool hands out next.
  bool RequestConnectionPooled() { return m_pool.Acquire() == m_request; }
  // The answer that counts as success carries the download method's own tag; the same template
  // with another tag, such as DelMethod, counts as a failure.
  static std::shared_ptr<CHVXRequestBase> Done() { return std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>(); }
  const IpcTest::RecordingDesktopServices& Desktop() const { return *m_desktop.desktop; }

  IpcTest::ScopedRecordingDesktop m_desktop;
  std::unique_ptr<CHVXClientManager> m_client = MakeClient();
  CHVXPipeClientPool m_pool{kPipe};
  std::shared_ptr<CHVXPipeClient> m_request;
};

TEST_F(ContentStreamTest, ReadsFillTheBufferUntilTheEndThenTheFinalAnswerEndsTheTransfer) {
  const auto stream = Open("0123456789", Done(), 10);
  std::vector<std::pair<Com::ULONG, std::string>> reads;
  // Ten bytes in reads of four come as 4, 4 and 2. The short third read is not the end yet; a
  // count of zero is.
  for (int i = 0; i < 3; ++i) {
    const ReadResult result = Read(*stream, 4);
    EXPECT_EQ(result.hr, Com::S_OK);
    reads.emplace_back(result.count, result.bytes);
  }
  EXPECT_EQ(reads, (std::vector<std::pair<Com::ULONG, std::string>>{{4, "0123"}, {4, "4567"}, {2, "89"}}));
  EXPECT_EQ(m_request.use_count(), 2) << "the transfer still holds its request connection";

  // The end: S_OK with nothing, the final answer read, the connection given back.
  const ReadResult end = Read(*stream, 4);
  EXPECT_EQ(end.hr, Com::S_OK);
  EXPECT_EQ(end.count, 0u);
  EXPECT_TRUE(RequestConnectionPooled());

  // Later reads end at once, whatever became of the manager.
  m_manager.Stop();
  // The manager is stopped by now, so S_OK shows that the stream remembers its end instead of
  // asking again.
  const ReadResult after = Read(*stream, 4);
  EXPECT_EQ(after.hr, Com::S_OK);
  EXPECT_EQ(after.count, 0u);
  EXPECT_TRUE(Desktop().errorBoxes.empty());
}

TEST_F(ContentStreamTest, AnEmptyFileEndsOnTheFirstRead) {
  const auto stream = Open("", Done(), 0);
  // With no data to deliver, the first read already takes the final answer, so one call is enough
  // to give the connection back.
  const ReadResult first = Read(*stream, 10240);
  EXPECT_EQ(first.hr, Com::S_OK);
  EXPECT_EQ(first.count, 0u);
  EXPECT_TRUE(RequestConnectionPooled());
}

TEST_F(ContentStreamTest, ABigFileArrivesWholeInBigReads) {
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The i / 977 part shifts a pattern that would otherwise repeat every 256 bytes, so a lost or
    // doubled block shows in the comparison.
    content[i] = static_cast<char>(i * 31 + i / 977);
  }
  const auto stream = Open(content, Done(), static_cast<std::int64_t>(content.size()));
  std::string received;
  for (;;) {
    const ReadResult result = Read(*stream, 65536);
    // A failed read has to leave the loop here, because it need not report the zero count that
    // ends it.
    ASSERT_EQ(result.hr, Com::S_OK);
    if (result.count == 0) {
      break;
    }
    // Only the last read with data may be short: 300000 bytes are four reads of 65536 and one of
    // 37856.
    EXPECT_TRUE(result.count == 65536 || received.size() + result.count == content.size())
        << "a short read before the end at " << received.size();
    received += result.bytes;
  }
  EXPECT_EQ(received, content);
}

TEST_F(ContentStreamTest, AFailedTransferFailsTheLastReadAndSaysWhy) {
  // A final answer and the boxes it must lead to: an error answer shows its own text, an answer of
  // the wrong class a general one.
  struct Case {
    const char* name;
    std::shared_ptr<CHVXRequestBase> final;
    std::vector<std::wstring> boxes;
  };
  const std::vector<Case> cases{
      {"error answer",
       std::make_shared<CHVXResponseError>(L"The file was deleted on the server"),
       {L"The file was deleted on the server"}},
      {"another class", std::make_shared<CHVXResNoResult<PipeTag::DelMethod>>(), {L"Error downloading file"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The recorder lives as long as the test, so the boxes of the previous case would be counted
    // again.
    m_desktop.desktop->errorBoxes.clear();
    const auto stream = Open("abcdef", test.final, 6);
    const ReadResult data = Read(*stream, 100);
    // Data that arrived is handed over with S_OK; the failure belongs to the next read, the one
    // that takes the final answer.
    EXPECT_EQ(data.hr, Com::S_OK);
    EXPECT_EQ(data.bytes, "abcdef");
    EXPECT_EQ(Read(*stream, 100).hr, Com::E_FAIL);
    std::vector<std::wstring> shown;
    for (const auto& box : Desktop().errorBoxes) {
      shown.push_back(box.text);
      EXPECT_EQ(box.caption, LoadAppString(kStrProductName));
      EXPECT_EQ(box.owner, WindowHandle{});
    }
    EXPECT_EQ(shown, test.boxes);
  }
}

TEST_F(ContentStreamTest, AManagerGoneBeforeItsFinalAnswerFailsTheReadWithoutABox) {
  const auto stream = Open("abcdef", nullptr, 6);  // the fake sends no final answer
  EXPECT_EQ(Read(*stream, 100).bytes, "abcdef");
  m_manager.Stop();
  // No answer means no text from the manager, so the result code alone reports the failure.
  EXPECT_EQ(Read(*stream, 100).hr, Com::E_FAIL);
  EXPECT_TRUE(Desktop().errorBoxes.empty());
  EXPECT_EQ(m_request.use_count(), 2) << "the broken connection stays with the stream, out of the pool";
}

TEST_F(ContentStreamTest, AReadWithoutAPlaceForItsCountStillReadsAndEnds) {
  const auto stream = Open("0123456789", Done(), 10);
  char buffer[6] = {};
  EXPECT_EQ(stream->Read(buffer, 6, nullptr), Com::S_OK);
  EXPECT_EQ(std::string(buffer, 6), "012345");
  EXPECT_EQ(Read(*stream, 10).bytes, "6789");
  // This read finds the end. The pool check after it shows that the transfer is finished even when
  // the count cannot be reported.
  EXPECT_EQ(stream->Read(buffer, 6, nullptr), Com::S_OK);
  EXPECT_TRUE(RequestConnectionPooled());
}

TEST_F(ContentStreamTest, AReadOfNothingLeavesTheTransferRunning) {
  const auto stream = Open("xyz", Done(), 3);
  // A zero count also marks the end of the content, so a request for zero bytes must not be
  // mistaken for it and take the final answer early.
  const ReadResult nothing = Read(*stream, 0);
  EXPECT_EQ(nothing.hr, Com::S_OK);
  EXPECT_EQ(nothing.count, 0u);
  EXPECT_EQ(Read(*stream, 10).bytes, "xyz");
}

TEST_F(ContentStreamTest, StatGivesTheListedSizeOnlyWithoutAName) {
  // The size needs more than 32 bits; cut to its low half it would come back as 5.
  const auto stream = Open("four", Done(), 0x100000005);  // the listing said more than the manager sends
  Com::STATSTG stat;
  // Stale values, which show that a successful Stat clears the fields it has nothing to put in.
  stat.type = 77;
  stat.mtime = 5;
  EXPECT_EQ(stream->Stat(&stat, Com::STATFLAG_DEFAULT), Com::E_NOTIMPL);
  ASSERT_EQ(stream->Stat(&stat, Com::STATFLAG_NONAME), Com::S_OK);
  EXPECT_EQ(stat.cbSize, 0x100000005u);
  EXPECT_EQ(stat.type, 0u);
  EXPECT_EQ(stat.mtime, 0u);
  EXPECT_EQ(stat.pwcsName, nullptr);
}

TEST_F(ContentStreamTest, TheStreamReadsOnceForwardAndWritesNothing) {
  const auto stream = Open("0123456789", Done(), 10);
  EXPECT_EQ(Read(*stream, 5).bytes, "01234");
  // A marker: the refused seek must leave the caller's position as it was.
  std::uint64_t position = 99;
  EXPECT_EQ(stream->Seek(0, Com::STREAM_SEEK_SET, &position), Com::E_NOTIMPL);
  EXPECT_EQ(position, 99u);
  Com::ULONG written = 7;
  EXPECT_EQ(stream->Write("x", 1, &written), Com::E_NOTIMPL);
  EXPECT_EQ(stream->SetSize(1), Com::E_NOTIMPL);
  EXPECT_EQ(stream->CopyTo(nullptr, 1, nullptr, nullptr), Com::E_NOTIMPL);
  EXPECT_EQ(stream->Commit(0), Com::E_NOTIMPL);
  EXPECT_EQ(stream->Revert(), Com::E_NOTIMPL);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), Com::E_NOTIMPL);
  EXPECT_EQ(stream->UnlockRegion(0, 1, 0), Com::E_NOTIMPL);
  Com::IStream* clone = nullptr;
  EXPECT_EQ(stream->Clone(&clone), Com::E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(Read(*stream, 100).bytes, "56789") << "nothing above moved the stream";
}

TEST_F(ContentStreamTest, TheStreamAnswersItsThreeInterfacesAndCountsReferences) {
  const auto stream = Open("", Done(), 0);
  for (const Com::IID& iid : {Com::IID_IUnknown, Com::IID_IStream, Com::IID_ISequentialStream}) {
    void* object = nullptr;
    ASSERT_EQ(stream->QueryInterface(iid, &object), Com::S_OK);
    // One reference is held by the test's ComRef and one came from the query, so AddRef makes
    // three. The two releases bring the count back to one.
    EXPECT_EQ(stream->AddRef(), 3u) << "the query took a reference";
    EXPECT_EQ(stream->Release(), 2u);
    EXPECT_EQ(static_cast<Com::IUnknown*>(object)->Release(), 1u);
  }
  // Starting from a pointer that is not null proves that a refused query stores null, as COM
  // requires.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->QueryInterface(Com::IID_IDataObject, &object), Com::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ContentStreamTest, AStreamReleasedBeforeItsEndNeverPoolsItsConnection) {
  auto stream = Open("0123456789", Done(), 10);
  EXPECT_EQ(Read(*stream, 4).bytes, "0123");
  stream = {};
  EXPECT_EQ(m_request.use_count(), 1) << "only the test holds the connection now";
  // The transfer's final answer was never read, so the next request on a pooled connection could
  // take it for its own.
  EXPECT_FALSE(RequestConnectionPooled());
}

// Files dragged out of the tree onto a local folder: the folder reads each file's stream to its end.
TEST_F(ContentStreamTest, FilesDraggedOutArriveWholeThroughTheirStreams) {
  std::string big(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // The pattern repeats every 251 bytes, out of step with buffers of a power-of-two size, so
    // swapped blocks show.
    big[i] = static_cast<char>(i % 251);
  }
  // broken.txt is listed with 8 bytes below, but sends 4 and then an error.
  const std::map<std::wstring, FakeManager::Reply> served{
      {L"/docs/big.bin", FakeManager::Reply::Stream(big, Done())},
      {L"/docs/small.txt", FakeManager::Reply::Stream("0123456789", Done())},
      {L"/docs/broken.txt", FakeManager::Reply::Stream("half", std::make_shared<CHVXResponseError>(L"Lost"))},
  };
  // The lookup throws for a path outside the table, so an unexpected request cannot pass as an
  // empty file.
  m_manager.On<CHVXReqGetFileStream>([served](const CHVXRequestBase& request) {
    return served.at(dynamic_cast<const CHVXReqGetFileStream&>(request).m_path);
  });
  std::vector<NSEKit::VirtualFile> files;
  for (const auto& [path, size] : std::vector<std::pair<std::wstring, std::uint64_t>>{
           {L"/docs/big.bin", big.size()}, {L"/docs/small.txt", 10}, {L"/docs/broken.txt", 8}}) {
    NSEKit::VirtualFile file;
    file.descriptor.name = path.substr(path.rfind(L'/') + 1);
    file.descriptor.size = size;
    // The request is sent only when the target opens the file. The vector the loop runs over is
    // gone by then, so path and size are copied.
    file.open = [this, path, size](Com::IStream** stream) {
      *stream = CPipeToCOMStream::Create(m_client->GetFileStream(L"fs-1", path, static_cast<std::int64_t>(size)));
      return Com::S_OK;
    };
    files.push_back(std::move(file));
  }
  const auto object = Com::DataObject::Create();
  CDDFormatFileStreamData(std::move(files)).AddToDataObject(object.Get());

  TestSupport::TempFolder folder;
  std::ostringstream report;
  const Com::ComRef<Com::IDropTarget> target(new Host::LocalDropTarget(folder.path().wstring(), report));
  Com::DWORD effect = Com::DROPEFFECT_COPY;
  ASSERT_EQ(target->DragEnter(object.Get(), Com::MK_LBUTTON, {}, &effect), Com::S_OK);
  // One file that fails does not fail the drop: the result is S_OK, and the loss shows in the
  // report and the box.
  EXPECT_EQ(target->Drop(object.Get(), Com::MK_LBUTTON, {}, &effect), Com::S_OK) << report.str();

  const auto contents = [&](const char* name) {
    std::ifstream in(folder.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(contents("big.bin"), big);
  EXPECT_EQ(contents("small.txt"), "0123456789");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "broken.txt")) << "a failed transfer leaves no file";
  EXPECT_NE(report.str().find("cannot write broken.txt"), std::string::npos) << report.str();
  ASSERT_EQ(Desktop().errorBoxes.size(), 1u);
  EXPECT_EQ(Desktop().errorBoxes[0].text, L"Lost");
}

}  // namespace
}  // namespace ExplorerTest
