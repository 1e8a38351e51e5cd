// The file methods: the requests they form, what a multi-file upload refuses before sending, their answer
// readers on scripted answers, and round trips against the web stand-in.

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/Text.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/tests/DefinitionTest.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/RetryPolicy.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::API;
using HVXClient::Client;
using HVXClient::MethodData;
using HVXClient::MethodInfo;
using Api = API<wchar_t>;
using FileInfo = Api::PutFileInformation;

// Builds an upload of in-memory bytes for the test filespace, with replace off and the optional
// settings unset. The position is part of the shared source, so a test that seeks it changes where
// the upload finds its data. Tests that need a range, a size or replace set it on the returned
// value afterwards.
FileInfo FromBytes(const std::wstring& path, const std::string& bytes, std::wstring contentType = L"") {
  return FileInfo(Common::FromUtf8(kFilespace), path, std::make_shared<StringSource>(bytes), false, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(contentType), std::nullopt);
}

// A body stream that is never read: it notes where it was told to start.
class OffsetStream final : public Common::AsyncRead {
 public:
  // Throws so that a method which starts reading while it only forms its request fails the test at
  // once.
  bool Begin(const std::shared_ptr<Common::Completion>&) override { throw std::logic_error("not read here"); }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return {}; }
  void SetBuffer(void*, std::uint32_t) override {}
  std::uint32_t GetBytesRead() const override { return 0; }
  void SetOffset(std::int64_t offset) override { offset_ = offset; }
  // Starts at -1 so that a SetOffset(0) can be told apart from no call at all.
  std::int64_t offset_ = -1;
};

// The entries of a zip archive by name.
std::map<std::string, std::string> Unzip(const std::string& archive, const std::string& folder) {
  const std::string path = folder + "/answer.zip";
  // The temporary stream is closed at the end of this statement, so the whole archive is on disk
  // before unzOpen64 opens it by path.
  std::ofstream(path, std::ios::binary) << archive;
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) throw std::runtime_error("not a zip archive");
  // The walk stops at the first status other than UNZ_OK, be it the end of the list or an error. A
  // damaged directory therefore shows up as missing entries, which is why the caller checks the
  // count.
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    // Entry names must be shorter than this buffer, as minizip ends the name with a zero only when
    // there is room for it.
    char name[4096];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string bytes(info.uncompressed_size, '\0');
    unzOpenCurrentFile(zip);
    const int read = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    unzCloseCurrentFile(zip);
    // A negative read is a minizip error and a smaller one a cut-off entry; both differ from the
    // announced size. An empty entry passes, with 0 equal to 0.
    if (read != static_cast<int>(bytes.size())) throw std::runtime_error("short zip entry");
    // A repeated name would overwrite the earlier entry, so an expected count of entries also
    // shows that their names differ.
    entries[name] = bytes;
  }
  unzClose(zip);
  return entries;
}

// Adds to the definition tests the round trips that need a session: the tests on the wire log in
// first, then upload and download through the same client and look at what the service recorded.
class FileMethodsTest : public DefinitionTest {
 protected:
  void LogIn() { Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false})); }

  // Each call gets a fresh writer, so the returned bytes come from this download alone. One path
  // gives the file's own bytes, several give a zip archive; without a version the current contents
  // come back.
  std::string Download(const std::vector<std::wstring>& paths, std::optional<Common::DateTime> version = {}) {
    auto writer = std::make_shared<VectorWriter>();
    HVXClient::CallSync<Api::GetFileImpl>(client.get(), {Common::FromUtf8(kFilespace), paths, version, writer, {}});
    return writer->Bytes();
  }

  // Takes the files by value and moves them into the call. The result is fetched only after
  // RunSync has driven the call to its end.
  Api::PutFileImpl::Result Upload(std::vector<FileInfo> files) {
    HVXClient::APIMethod<Api::PutFileImpl, Client::kTicket> call(client.get(), {std::move(files)});
    Common::RunSync(call);
    return call.GetResult();
  }
};

TEST_F(FileMethodsTest, EachDefinitionFormsItsRequest) {
  const std::wstring fs = L"fs";
  auto writer = std::make_shared<VectorWriter>();
  FileInfo chunk = FromBytes(L"/big.bin", "abc");
  // Position 0 with commit off must still be sent: the expected text has startPosition=0 and
  // commitUpload=false, while an upload without a chunk has neither.
  chunk.SetChunk(0, false);
  FileInfo second = FromBytes(L"/b.txt", "b");
  // The time has microseconds but goes out with three decimals: 123456 becomes .123.
  second.modifyTime = Common::DateTime(Common::Date(2024, 5, 6), Common::Time(7, 8, 9, 123456));
  second.memberId = L"m1";
  second.SetEntryId(L"e2");
  // Each pair holds a formed request and its full expected text, so a changed spelling or order of
  // parameters fails too. A default DateTime sends no versiontime, just like nullopt. Several
  // files number their parameters from 1, and only the second has the optional ones here. Checkin
  // cuts "-EditCopy" from the end of a path: "/a/b.txt-EditCopy" becomes "/a/b.txt",
  // "/a/b-EditCopy.txt" stays whole, and the bare suffix leaves an empty path. Checkout cuts
  // nothing, and cancelcheckout leaves the lower-case "-editcopy" alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Form<Api::GetFileImpl>({fs, {L"/a.txt"}, Common::DateTime(), writer, {}}),
       "getfile 0 3: filespaceid=fs path=/a.txt"},
      {Form<Api::GetFileImpl>({fs, {L"/a", L"/b", L"/c"}, std::nullopt, writer, {}}),
       "getfile 2 3: filespaceid=fs path1=/a path2=/b path3=/c upcount=3"},
      {Form<Api::GetFileImpl>(
           {fs, {L"/a"}, Common::DateTime(Common::Date(2024, 1, 2), Common::Time(3, 4, 5, 0)), writer, {}}),
       "getfile 0 3: filespaceid=fs versiontime=2024-01-02-03:04:05.000 path=/a"},
      {Form<Api::PutFileImpl>({{FromBytes(L"/a.txt", "x")}}),
       "putfile 1 3: filespaceid=" + std::string(kFilespace) + " path=/a.txt replace=false"},
      {Form<Api::PutFileImpl>({{chunk}}), "putfile 1 3: filespaceid=" + std::string(kFilespace) +
                                              " path=/big.bin replace=false startPosition=0 commitUpload=false"},
      {Form<Api::PutFileImpl>({{FromBytes(L"/a.txt", "a"), second}}),
       "putfile 2 3: upcount=2 filespaceid1=" + std::string(kFilespace) +
           " path1=/a.txt replace1=false filespaceid2=" + std::string(kFilespace) +
           " path2=/b.txt replace2=false modifytime2=2024-05-06-07:08:09.123 memberid2=m1 entryId2=e2"},
      {Form<Api::CheckoutImpl>({fs, L"/a.txt-EditCopy"}), "checkout 2 1: filespaceid=fs path=/a.txt-EditCopy"},
      {Form<Api::CheckinImpl>({fs, L"/a/b.txt-EditCopy"}), "checkin 2 1: filespaceid=fs path=/a/b.txt"},
      {Form<Api::CheckinImpl>({fs, L"/a/b-EditCopy.txt"}), "checkin 2 1: filespaceid=fs path=/a/b-EditCopy.txt"},
      {Form<Api::CheckinImpl>({fs, L"-EditCopy"}), "checkin 2 1: filespaceid=fs path="},
      {Form<Api::CancelCheckoutImpl>({fs, L"/x-editcopy"}), "cancelcheckout 2 1: filespaceid=fs path=/x-editcopy"},
      {Form<Api::GetFileVersionsImpl>({fs, L"/a"}), "getfileversions 2 1: filespaceid=fs path=/a"},
      {Form<Api::GetFileMetaDataImpl>({fs, L"/a", L"dc"}), "getfilemetadata 2 1: filespaceid=fs path=/a aspect=dc"},
  };
  for (const auto& [formed, expected] : cases) EXPECT_EQ(formed, expected);
}

// A single upload streams exactly its piece: a source announces the range's length, not its own size.
TEST_F(FileMethodsTest, ASingleUploadSendsItsRangeOfTheSource) {
  FileInfo file = FromBytes(L"/a.bin", "0123456789abcdefghij", L"text/plain");
  // Start 5 and size 10 select indexes 5 to 14 of the 20 bytes, which are "56789abcde".
  file.SetRange(5);
  file.size = 10;
  MethodInfo info;
  MethodData data;
  Api::PutFileImpl impl(*client, {{file}}, info, data);
  EXPECT_EQ(info.GetContentType(), "text/plain");
  ASSERT_TRUE(data.GetBodySource());
  EXPECT_EQ(data.GetBodySize(), 10);
  EXPECT_EQ(data.GetBodySource()->GetSize(), 10u);
  // The buffer is larger than the range, so a source that ran on past its 10 bytes would return
  // "fghij" as well and fail the comparison.
  std::string bytes(32, '\0');
  bytes.resize(data.GetBodySource()->ReadUpTo(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, "56789abcde");
  // Rewound, it starts at the range again.
  data.GetBodySource()->Seek(0);
  // The resize above cut the string to 10 bytes; it is widened again so that the second read could
  // also overrun visibly.
  bytes.assign(32, '\0');
  bytes.resize(data.GetBodySource()->ReadUpTo(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, "56789abcde");

  // A stream is told where to start and sends the size it was given.
  auto stream = std::make_shared<OffsetStream>();
  FileInfo streamed(L"fs", L"/s.bin", stream, 100, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, L"", std::nullopt);
  streamed.SetRange(40);
  // Replaces the 100 given to the constructor: the size set last is the one the request announces.
  streamed.size = 7;
  MethodInfo streamInfo;
  MethodData streamData;
  Api::PutFileImpl streamImpl(*client, {{streamed}}, streamInfo, streamData);
  // The stream itself is handed on, not a wrapper, so its start has to be set on it while the
  // request is formed; the offset is 40 before any read.
  EXPECT_EQ(streamData.GetBodyStream(), stream);
  EXPECT_EQ(streamData.GetBodySize(), 7);
  EXPECT_EQ(stream->offset_, 40);
}

// A multi-file upload holds every file in memory: what cannot be read whole is refused before sending.
TEST_F(FileMethodsTest, AMultiFileUploadRefusesWhatItCannotReadWhole) {
  auto stream = std::make_shared<OffsetStream>();
  const FileInfo streamed(L"fs", L"/s", stream, 3, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, L"", std::nullopt);
  // Positioned at 3 of 3 bytes, the source has nothing left to give.
  FileInfo atEnd = FromBytes(L"/e", "abc");
  atEnd.bodySource->Seek(3);
  // From position 1 only two of the three bytes remain, so the file can't be read whole even
  // though the source isn't at its end.
  FileInfo shortSource = FromBytes(L"/short", "abc");
  shortSource.bodySource->Seek(1);
  MethodInfo info;
  MethodData data;
  // No files and a stream among several files are wrong arguments, hence invalid_argument; a
  // source that yields too little is a runtime_error. The faulty file stands last in one case and
  // first in the other.
  EXPECT_THROW(Api::PutFileImpl(*client, {{}}, info, data), std::invalid_argument);
  EXPECT_THROW(Api::PutFileImpl(*client, {{FromBytes(L"/a", "a"), streamed}}, info, data), std::invalid_argument);
  EXPECT_THROW(Api::PutFileImpl(*client, {{FromBytes(L"/a", "a"), atEnd}}, info, data), std::runtime_error);
  EXPECT_THROW(Api::PutFileImpl(*client, {{shortSource, FromBytes(L"/a", "a")}}, info, data), std::runtime_error);
  // All four attempts shared this data. In two of them a good file came before the refused one,
  // and still no part may be left behind.
  EXPECT_TRUE(data.GetParts().empty());

  // getfile needs a path and an output.
  EXPECT_THROW(Form<Api::GetFileImpl>({L"fs", {}, std::nullopt, std::make_shared<VectorWriter>(), {}}),
               std::invalid_argument);
  // Both outputs are null here. One is enough, as the other cases pass a writer and leave the last
  // member empty.
  EXPECT_THROW(Form<Api::GetFileImpl>({L"fs", {L"/a"}, std::nullopt, nullptr, nullptr}), std::invalid_argument);
}

TEST_F(FileMethodsTest, ReadersOfTheAnswers) {
  // The upload reader takes two shapes of answer: a flat object gives one result, a "data" array
  // one result per element in its order, and an empty array gives none.
  const auto one =
      Read<Api::PutFileImpl>({{FromBytes(L"/a", "a")}}, 200, R"({"success": true, "entryId": "e1", "path": "/a"})");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].entryId, L"e1");
  EXPECT_EQ(one[0].path, L"/a");
  EXPECT_TRUE(Read<Api::PutFileImpl>({{FromBytes(L"/a", "a")}}, 200, R"({"success": true, "data": []})").empty());
  const auto listed = Read<Api::PutFileImpl>(
      {{FromBytes(L"/a", "a")}}, 200,
      R"({"success": true, "data": [{"entryId": "e1", "path": "/a"}, {"entryId": "e2", "path": "/b"}]})");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].entryId, L"e2");
  // Status 200 isn't enough: "success": false raises the API failure. The next case has success
  // but no path, which is reported as a missing JSON pair instead.
  EXPECT_THROW(Read<Api::PutFileImpl>({{FromBytes(L"/a", "a")}}, 200, R"({"success": false})"),
               HVXClient::ExAPIFailure);
  EXPECT_THROW(Read<Api::PutFileImpl>({{FromBytes(L"/a", "a")}}, 200, R"({"success": true, "entryId": "e1"})"),
               Common::ExJsonPairNotFound);

  const auto writer = std::make_shared<VectorWriter>();
  // On a 206 the body is file content, so it must not be parsed as JSON.
  EXPECT_NO_THROW(Read<Api::GetFileImpl>({L"fs", {L"/a"}, std::nullopt, writer, {}}, 206, "not json"));
  // Caught by hand rather than with EXPECT_THROW, because the error id taken from the JSON of the
  // 404 answer is checked too.
  try {
    Read<Api::GetFileImpl>({L"fs", {L"/a"}, std::nullopt, writer, {}}, 404,
                           R"({"errorid": "FILE_DOES_NOT_EXIST", "message": "no"})");
    ADD_FAILURE() << "a missing file was read";
  } catch (const HVXClient::ExAPIFailure& e) {
    EXPECT_EQ(e.GetErrorId(), "FILE_DOES_NOT_EXIST");
  }

  const auto version = [](const char* time, const char* member) {
    return std::string(R"({"size": 1, "link": "l", "modifyTime": ")") + time + R"(", "modifyMember": ")" + member +
           R"(", "modifyMemberdisplayname": "d"})";
  };
  // The versions arrive out of order, and the reader returns them oldest first. Equal times keep
  // the order of the answer, so a1 stays before a2. The total is taken from the answer: 9,
  // although four versions are listed.
  const auto versions = Read<Api::GetFileVersionsImpl>(
      {L"fs", L"/a"}, 200,
      R"({"total": 9, "versions": [)" + version("2024-01-03 00:00:00", "c") + "," +
          version("2024-01-01 00:00:00", "a1") + "," + version("2024-01-02 00:00:00", "b") + "," +
          version("2024-01-01 00:00:00", "a2") + "]}");
  EXPECT_EQ(versions.total, 9);
  std::wstring order;
  for (const auto& v : versions.versions) order += v.modifyMember + L" ";
  EXPECT_EQ(order, L"a1 a2 b c ");
  // The total is required even when the list of versions is empty.
  EXPECT_THROW(Read<Api::GetFileVersionsImpl>({L"fs", L"/a"}, 200, R"({"versions": []})"), Common::ExJsonPairNotFound);

  // Three entries with two names give two values; for a repeated name the later one wins, so
  // "title" is "two".
  const auto metadata = Read<Api::GetFileMetaDataImpl>(
      {L"fs", L"/a", L"dc"}, 200,
      R"({"metadata": [{"name": "title", "value": "one"}, {"name": "lang", "value": "en"},
                       {"name": "title", "value": "two"}]})");
  EXPECT_EQ(metadata.values.size(), 2u);
  EXPECT_EQ(metadata.values.at(L"title"), L"two");
  EXPECT_THROW(Read<Api::GetFileMetaDataImpl>({L"fs", L"/a", L"dc"}, 200, R"({"metadata": [{"name": "t"}]})"),
               Common::ExJsonPairNotFound);
}

// Uploads of one file, of an empty one and of three at once, downloads of one and of three (a zip named by
// the exact paths), an older version by its time, and a check-out round.
// A putfile that meets a passing failure after its body went out is sent once more by the retry policy;
// the second request carries the whole body again from the range's start, not what the first left over.
TEST_F(FileMethodsTest, AReSentUploadSendsItsWholeRangeAgain) {
  LogIn();
  const std::string bytes = std::string(100000, 'x') + "tail";
  FileInfo file = FromBytes(L"/again.bin", "head" + bytes);
  // Skips "head", so a second request that restarted at the source's beginning instead of the
  // range's would send the wrong bytes.
  file.SetRange(4);
  file.size = static_cast<std::int64_t>(bytes.size());
  // The fault answers one putfile with 503 and is then used up, which lets the second attempt
  // through.
  service.Faults().Add("putfile", Testing::Fault::WithStatus(503, "<html>busy</html>"), 1);
  HVXClient::APIMethod<Api::PutFileImpl, Client::kTicket> call(
      client.get(), {{file}}, std::make_shared<HVXClient::ApiMethod2RetryPolicy>(std::chrono::milliseconds(1)));
  Common::RunSync(call);
  const auto sent = service.Requests().OfMethod("putfile");
  ASSERT_EQ(sent.size(), 2u);
  // Both requests must carry all 100004 bytes. The stored file is compared as well, since the size
  // alone wouldn't show a range that starts at the wrong place.
  EXPECT_EQ(sent[0].bodySize, bytes.size());
  EXPECT_EQ(sent[1].bodySize, bytes.size());
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/again.bin"), bytes);
}

// The steps build on each other: "/one.txt" is uploaded, replaced, checked in and given metadata
// in turn, so their order matters.
TEST_F(FileMethodsTest, OnTheWire) {
  LogIn();
  const std::wstring fs = Common::FromUtf8(kFilespace);

  const auto single = Upload({FromBytes(L"/one.txt", "first bytes", L"text/plain")});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_FALSE(single[0].entryId.empty());
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/one.txt"), "first bytes");
  const auto raw = service.Requests().OfMethod("putfile").back();
  EXPECT_EQ(raw.verb, "POST");
  // A single file goes out as the raw body, so its size is just the 11 bytes of "first bytes".
  EXPECT_EQ(raw.bodySize, 11u);

  Upload({FromBytes(L"/empty.txt", "")});
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/empty.txt"), "");
  const auto empty = service.Requests().OfMethod("putfile").back();
  // An empty file, though single, is sent as a form with one part of size 0 and not as an empty
  // raw body.
  ASSERT_EQ(empty.parts.size(), 1u);
  EXPECT_EQ(empty.parts[0].size, 0u);

  // Odd but ordinary names travel unchanged.
  const std::vector<std::wstring> names = {L"/a b.txt", L"/-lead:colon\\back.txt", L"/\u00e4\u00f6\u00fc.bin"};
  // The explicit length 3 keeps the zero byte inside "B\0B", which would otherwise end the string
  // after the first B.
  const auto batch = Upload({FromBytes(names[0], "A"), FromBytes(names[1], std::string("B\0B", 3)),
                             FromBytes(names[2], std::string(70000, 'c'))});
  ASSERT_EQ(batch.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(batch[i].path, names[i]);
  const auto form = service.Requests().OfMethod("putfile").back();
  ASSERT_EQ(form.parts.size(), 3u);
  // Parts are numbered from 1, so the third file, at index 2, is "upfile3".
  EXPECT_EQ(form.parts[2].name, "upfile3");
  EXPECT_EQ(form.parts[2].size, 70000u);

  EXPECT_EQ(Download({L"/one.txt"}), "first bytes");
  TestSupport::TempFolder folder("file-methods");
  const auto entries = Unzip(Download(names), folder.path());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at(Common::ToUtf8(names[0])), "A");
  EXPECT_EQ(entries.at(Common::ToUtf8(names[1])), std::string("B\0B", 3));
  EXPECT_EQ(entries.at(Common::ToUtf8(names[2])), std::string(70000, 'c'));

  // A replaced file keeps its old contents as a version, which its time downloads.
  FileInfo again = FromBytes(L"/one.txt", "second bytes");
  // The path already exists by now, and FromBytes leaves replace off.
  again.replace = true;
  Upload({again});
  const auto versions = HVXClient::CallSync<Api::GetFileVersionsImpl>(client.get(), {fs, L"/one.txt"});
  ASSERT_EQ(versions.versions.size(), 2u);
  EXPECT_EQ(versions.total, 2);
  // The list is oldest first, so index 0 is the replaced file and index 1 the current one. Sending
  // a listed time back as the version must select exactly that version.
  EXPECT_EQ(Download({L"/one.txt"}, versions.versions[0].modifyTime), "first bytes");
  EXPECT_EQ(Download({L"/one.txt"}, versions.versions[1].modifyTime), "second bytes");
  EXPECT_EQ(Download({L"/one.txt"}), "second bytes");

  // A missing file fails the download with the service's error.
  try {
    Download({L"/missing.txt"});
    ADD_FAILURE() << "a missing file was downloaded";
  } catch (const HVXClient::ExAPIFailure& e) {
    EXPECT_EQ(e.GetErrorId(), "FILE_DOES_NOT_EXIST");
  }

  // Check out, edit the edit copy, check in by the edit copy's path.
  HVXClient::CallSync<Api::CheckoutImpl>(client.get(), {fs, L"/one.txt"});
  FileInfo edit = FromBytes(L"/one.txt-EditCopy", "edited");
  // The checkout has created the edit copy, so this upload overwrites an existing file.
  edit.replace = true;
  Upload({edit});
  HVXClient::CallSync<Api::CheckinImpl>(client.get(), {fs, L"/one.txt-EditCopy"});
  EXPECT_EQ(Download({L"/one.txt"}), "edited");
  HVXClient::CallSync<Api::CheckoutImpl>(client.get(), {fs, L"/one.txt"});
  HVXClient::CallSync<Api::CancelCheckoutImpl>(client.get(), {fs, L"/one.txt-EditCopy"});
  // The call was given the edit copy's path, but the request names the original: cancelcheckout
  // cuts the suffix as checkin does.
  EXPECT_EQ(service.Requests().OfMethod("cancelcheckout").back().Parameter("path"), "/one.txt");

  // The metadata is put straight into the service's model; the aspect "dc" must match the one
  // asked for below.
  service.Model().SetMetadata(kFilespace, "/one.txt", "dc", {{"title", "Hello"}});
  const auto metadata = HVXClient::CallSync<Api::GetFileMetaDataImpl>(client.get(), {fs, L"/one.txt", L"dc"});
  EXPECT_EQ(metadata.values.at(L"title"), L"Hello");
}

}  // namespace
}  // namespace HVXClientTest
