// File transfers, versions, deleted entries and check-out through "getfile", "putfile" and the file
// methods, over HTTPS with plain libcurl.

#include "testing/tests/Fixture.h"

#include "common/Text.h"

#include <minizip/unzip.h>

#include <fstream>
#include <map>

namespace Testing::Tests {
namespace {

// Builds repeatable pseudo-random contents from a linear congruential generator in 32-bit wrapping
// arithmetic, taking the top byte of each state. The same size and seed give the same bytes, so a
// test can compare a download with what it sent. With seed 0 the state starts at 1, the first step
// gives 1015568748, and its top byte is 60, the character '<'.
std::string Bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Joins the parameters in the order given and escapes the values but not the names, so names must
// already fit a URL. At least one parameter is needed, because the client fields are appended with
// '&' and rely on the loop having written the '?'.
std::string Query(const NameValues& params) {
  std::string query;
  for (const auto& [name, value] : params) query += (query.empty() ? "?" : "&") + name + "=" + Common::UrlEncode(value);
  return query + "&clienttype=hvxe&clientversion=1.0";
}

// The entries of a zip archive by name.
std::map<std::string, std::string> Unzip(const std::string& archive, const std::string& folder) {
  // The name is fixed, so another call with the same folder overwrites the earlier archive.
  std::string path = folder + "/answer.zip";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before minizip opens it by path.
  std::ofstream(path, std::ios::binary) << archive;
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) throw std::runtime_error("not a zip archive");
  // An archive without entries gives a status other than UNZ_OK at once, so the loop is skipped
  // and the map stays empty.
  for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
    char name[10240];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // The buffer takes its size from the entry's header, so the single read below is asked for the
    // whole entry.
    std::string bytes(info.uncompressed_size, '\0');
    unzOpenCurrentFile(zip);
    int read = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    unzCloseCurrentFile(zip);
    // A failed open or read shows up here too: minizip then returns a negative code, which cannot
    // equal the size.
    if (read != static_cast<int>(bytes.size())) throw std::runtime_error("short zip entry");
    // Two entries of one name would leave only the later one, which is why a caller also checks
    // the number of entries.
    entries[name] = bytes;
  }
  unzClose(zip);
  return entries;
}

// Shares one logged-in session among the file tests. PutRaw() and Get() put their parameters in
// the URL, while calls with form fields go straight through the client. Id() is the check for
// whether a path is visible.
class FilesTest : public StandInTest {
 protected:
  // The base class is constructed first, so the client and service that the login needs already
  // exist here.
  FilesTest() : ticket(Alice()) {}

  // One file as the client sends it: a raw POST with its parameters in the query string.
  Response PutRaw(const std::string& path, const std::string& bytes, NameValues extra = {}, bool replace = false) {
    // Replacing is off unless asked for, so a second PutRaw() to the same path is refused by
    // default. The extra parameters go after these three, which lets a test add upload positions
    // or dates without building the whole list.
    NameValues params{{"filespaceid", kProjects}, {"path", path}, {"replace", replace ? "true" : "false"}};
    params.insert(params.end(), extra.begin(), extra.end());
    return client.Request("POST", "putfile" + Query(params), ticket, &bytes,
                          {"Content-Type: application/octet-stream"});
  }
  // An empty version time leaves the parameter out altogether, which asks for the current
  // contents.
  Response Get(const std::string& path, const std::string& versionTime = "") {
    NameValues params{{"filespaceid", kProjects}};
    if (!versionTime.empty()) params.emplace_back("versiontime", versionTime);
    params.emplace_back("path", path);
    return client.Request("GET", "getfile" + Query(params), ticket);
  }
  // Lists the path itself and takes the id of the first entry. Any status but 200 becomes an empty
  // string, so comparing with "" means that the path is not listed, whatever the reason for the
  // refusal.
  std::string Id(const std::string& path) {
    Response response = client.Call(
        "dir", {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", path}, {"wantaspects", "true"}}, ticket);
    return response.status == 200 ? response.Json()["entries"].At(0)["entryId"].String() : "";
  }

  std::string ticket;
};

// Sends the file in three pieces tied together by the entry id from the first answer, with a
// repeated, a gapped and a misnamed piece in between. Only the last good piece commits, and the
// download then has to match byte for byte in spite of the disturbances.
TEST_F(FilesTest, ChunkedUploadOf25MiBBecomesVisibleAtItsCommitAndDownloadsIdentical) {
  // This is 10 MiB, so the 26214400 bytes split at 10485760 and 20971520 and leave a last piece of
  // 5242880.
  const std::size_t kPiece = 10485760;
  std::string file = Bytes(25 * 1024 * 1024, 1);
  Response first = PutRaw("/big.bin", file.substr(0, kPiece), {{"startPosition", "0"}, {"commitUpload", "false"}});
  ASSERT_EQ(first.status, 200) << first.body;
  std::string entryId = first.Json()["entryId"].String();
  // Asserted rather than expected, since every later piece has to carry this id to continue the
  // upload.
  ASSERT_EQ(entryId.size(), 36u);
  EXPECT_EQ(first.Json()["path"].String(), "/big.bin");
  EXPECT_EQ(Id("/big.bin"), "") << "not visible before the commit";

  Response second = PutRaw("/big.bin", file.substr(kPiece, kPiece),
                           {{"entryId", entryId}, {"startPosition", "10485760"}, {"commitUpload", "false"}});
  ASSERT_EQ(second.status, 200) << second.body;
  // The same piece again (its answer was lost): taken again, nothing doubled.
  Response again = PutRaw("/big.bin", file.substr(kPiece, kPiece),
                          {{"entryId", entryId}, {"startPosition", "10485760"}, {"commitUpload", "false"}});
  ASSERT_EQ(again.status, 200) << again.body;
  // A piece that skips bytes is refused.
  Response gap =
      PutRaw("/big.bin", "x", {{"entryId", entryId}, {"startPosition", "20971521"}, {"commitUpload", "true"}});
  EXPECT_EQ(gap.status, 400);
  // Two pieces are in, so the next position is 20971520 and the one sent was one byte further. The
  // refused piece also asked for a commit, which must not take effect.
  EXPECT_EQ(gap.ErrorId(), "INVALID_VALUE");
  EXPECT_EQ(Id("/big.bin"), "");
  // A piece that continues the upload but names another file is received into the upload's own file and
  // refused then: its bytes lie past the upload's end, where the next piece writes over them.
  Response stray = PutRaw("/other.bin", std::string(kPiece + 7, 'z'),
                          {{"entryId", entryId}, {"startPosition", "20971520"}, {"commitUpload", "true"}});
  EXPECT_EQ(stray.status, 400);
  EXPECT_EQ(Id("/other.bin"), "");

  // The start is still 20971520: neither the repeated piece nor the two refused ones moved the end
  // of the upload.
  Response last = PutRaw("/big.bin", file.substr(2 * kPiece),
                         {{"entryId", entryId}, {"startPosition", "20971520"}, {"commitUpload", "true"}});
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_EQ(last.Json()["entryId"].String(), entryId);
  EXPECT_EQ(Id("/big.bin"), entryId);

  Response download = Get("/big.bin");
  ASSERT_EQ(download.status, 200);
  // The stray piece ran from 20971520 to 31457287, which is 5242887 bytes past the end of the
  // file, so equality also shows that none of its bytes stayed. Comparing inside EXPECT_TRUE keeps
  // a failure from printing 25 MiB of binary data.
  EXPECT_TRUE(download.body == file) << "downloaded " << download.body.size() << " bytes";

  auto pieces = service.Requests().OfMethod("putfile");
  // Counts the first piece, the second, its repeat, the gap, the stray and the last: refused
  // requests are recorded as well. The list is fetched before the commit is sent again, so index 5
  // is the committing piece.
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_EQ(pieces[0].verb, "POST");
  EXPECT_EQ(pieces[0].bodySize, kPiece);
  EXPECT_EQ(pieces[5].Parameter("commitUpload"), "true");

  // The commit sent again after its answer was lost: answered as before, the file stored once.
  Response commitAgain = PutRaw("/big.bin", file.substr(2 * kPiece),
                                {{"entryId", entryId}, {"startPosition", "20971520"}, {"commitUpload", "true"}});
  ASSERT_EQ(commitAgain.status, 200) << commitAgain.body;
  EXPECT_EQ(commitAgain.Json()["entryId"].String(), entryId);
  EXPECT_EQ(commitAgain.Json()["path"].String(), "/big.bin");
  EXPECT_EQ(
      client.Call("getfileversions", {{"filespaceid", kProjects}, {"path", "/big.bin"}}, ticket).Json()["total"].Int(),
      1);
  // Anything but that same last piece finds no upload in progress.
  Response earlier = PutRaw("/big.bin", file.substr(kPiece, kPiece),
                            {{"entryId", entryId}, {"startPosition", "10485760"}, {"commitUpload", "false"}});
  EXPECT_EQ(earlier.Refusal(), "404 FILE_DOES_NOT_EXIST");
}

// The all-zero date must act like a missing parameter in both an upload and a copy, while a date
// one millisecond above it is refused as invalid.
TEST_F(FilesTest, ZeroDateIsTakenAsNoDate) {
  const char* kNoDate = "0000-00-00-00:00:00.000";
  Response put = PutRaw(
      "/d.txt", "d",
      {{"modifytime", kNoDate}, {"createtime", kNoDate}, {"versiontime", kNoDate}, {"localmodifytime", kNoDate}});
  ASSERT_EQ(put.status, 200) << put.body;
  Response listed = client.Call(
      "dir", {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", "/d.txt"}, {"wantaspects", "true"}},
      ticket);
  // This is a text comparison, which works because the listed time begins with the year: a stored
  // zero date would begin with "0000" and sort below "2020".
  EXPECT_GT(listed.Json()["entries"].At(0)["modifyTime"].String(), "2020") << "the time of the upload";

  Response copy = client.Call("copy",
                              {{"filespaceid", kProjects},
                               {"path", "/d.txt"},
                               {"newpath", "/e.txt"},
                               {"replace", "false"},
                               {"merge", "false"},
                               {"versiontime", kNoDate}},
                              ticket);
  EXPECT_EQ(copy.status, 200) << copy.body;
  // With the zero date as its version time the copy takes the current contents instead of looking
  // for a version of that date.
  EXPECT_EQ(service.Model().ReadFile(kProjects, "/e.txt"), "d");
  EXPECT_EQ(PutRaw("/f.txt", "f", {{"modifytime", "0000-00-00-00:00:00.001"}}).Refusal(), "400 INVALID_VALUE");
}

// Cuts a download after 1000000 of its 3145745 bytes, fetches the remaining 2145745 with a range
// request and joins the two bodies.
TEST_F(FilesTest, DownloadBrokenMidBodyResumesWithRange) {
  std::string file = Bytes(3 * 1024 * 1024 + 17, 2);
  ASSERT_EQ(PutRaw("/r.bin", file).status, 200);
  // The fault strikes the first getfile only; the ranged request further down has to get through
  // whole.
  service.Methods().Faults().Add("getfile", Fault::WithBytes(Fault::Kind::CloseMidBody, 1000000));
  Response broken = Get("/r.bin");
  // curl reports a partial file when the connection closes before the announced length has
  // arrived. The bytes received until then are still in the body and are reused below.
  EXPECT_EQ(broken.code, CURLE_PARTIAL_FILE) << broken.error;
  ASSERT_EQ(broken.body.size(), 1000000u);

  client.Reset();
  // Offsets count from 0, so after 1000000 bytes the first missing one is at offset 1000000. The
  // open end asks for everything from there on.
  curl_easy_setopt(client.Handle(), CURLOPT_RANGE, "1000000-");
  Response rest =
      client.Perform(client.Root() + "getfile" + Query({{"filespaceid", kProjects}, {"path", "/r.bin"}}), ticket);
  EXPECT_EQ(rest.code, CURLE_OK) << rest.error;
  EXPECT_EQ(rest.status, 206);
  EXPECT_TRUE(broken.body + rest.body == file);
  // The four are filespaceid, path, clienttype and clientversion. The range travels as a header
  // and must not appear among the parameters.
  EXPECT_EQ(service.Requests().All().back().Parameters().size(), 4u);
}

TEST_F(FilesTest, ZeroByteFileComesAsAFormWithOneEmptyPart) {
  // The client fields are listed by hand because this request does not pass through Query(), which
  // would append them.
  Response response = client.Form("putfile",
                                  {{"filespaceid", kProjects},
                                   {"path", "/empty.txt"},
                                   {"replace", "false"},
                                   {"clienttype", "hvxe"},
                                   {"clientversion", "1.0"}},
                                  ticket, {{"upfile", ""}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.Json()["path"].String(), "/empty.txt");
  EXPECT_EQ(Get("/empty.txt").body, "");
  std::string empty;
  Response raw = client.Request(
      "POST", "putfile" + Query({{"filespaceid", kProjects}, {"path", "/e2"}, {"replace", "false"}}), ticket, &empty);
  EXPECT_EQ(raw.status, 400) << "an empty raw body is not how a zero-byte file comes";
}

TEST_F(FilesTest, BatchUploadAndZipDownloadRoundTripByExactPaths) {
  // The paths cover a subfolder, a blank, a non-ASCII letter and a name without an extension, to
  // show that each comes back exactly as sent.
  std::vector<std::string> paths{"/batch/a.txt", "/batch/Sub dir/ä b.bin", "/batch/c"};
  // The path parameter is repeated to make both folders in one call, with the parent before its
  // child.
  ASSERT_EQ(
      client.Call("mkdir", {{"filespaceid", kProjects}, {"path", "/batch"}, {"path", "/batch/Sub dir"}}, ticket).status,
      200);
  Fields fields{{"upcount", "3"}};
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The numbers in the field names start at 1: for i = 0 the fields are "path1" and "upfile1",
    // with 1000 bytes from seed 0. Every part has its own size and seed, so swapped contents would
    // be noticed.
    std::string n = std::to_string(i + 1);
    fields.insert(fields.end(), {{"filespaceid" + n, kProjects},
                                 {"path" + n, paths[i]},
                                 {"replace" + n, "false"},
                                 {"modifytime" + n, "2020-02-03-04:05:06.007"}});
    parts.emplace_back("upfile" + n, Bytes(1000 * (i + 1), static_cast<unsigned>(i)));
  }
  fields.insert(fields.end(), {{"clienttype", "hvxe"}, {"clientversion", "1.0"}});
  Response upload = client.Form("putfile", fields, ticket, parts);
  ASSERT_EQ(upload.status, 200) << upload.body;
  JsonValue data = upload.Json()["data"];
  ASSERT_EQ(data.Size(), 3u);
  // The answers must stand in the order of the numbered fields, since they are matched to the
  // paths by position.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(data.At(i)["path"].String(), paths[i]);
    EXPECT_EQ(data.At(i)["entryId"].String().size(), 36u);
  }

  // The download names the filespace once without a number, unlike the upload, and numbers only
  // the paths.
  Fields request{
      {"filespaceid", kProjects}, {"path1", paths[0]}, {"path2", paths[1]}, {"path3", paths[2]}, {"upcount", "3"}};
  Response zip = client.Call("getfile", request, ticket);
  ASSERT_EQ(zip.status, 200) << zip.body.substr(0, 200);
  auto entries = Unzip(zip.body, service.ScratchFolder());
  ASSERT_EQ(entries.size(), 3u);
  // Entries are looked up by the full path with its leading '/'. For a missing name the map's
  // operator[] supplies an empty string, which fails the comparison because no part is empty.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(entries[paths[i]] == parts[i].second) << paths[i];
  Response listed = client.Call(
      "dir", {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", paths[0]}, {"wantaspects", "true"}},
      ticket);
  // The upload sent "2020-02-03-04:05:06.007"; the listing shows a blank instead of the hyphen
  // between date and time and keeps the milliseconds.
  EXPECT_EQ(listed.Json()["entries"].At(0)["modifyTime"].String(), "2020-02-03 04:05:06.007");

  // A missing path fails the whole download with a JSON error.
  Response missing = client.Call(
      "getfile", {{"filespaceid", kProjects}, {"path1", paths[0]}, {"path2", "/nope"}, {"upcount", "2"}}, ticket);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.ErrorId(), "FILE_DOES_NOT_EXIST");
}

TEST_F(FilesTest, UploadRefusals) {
  ASSERT_EQ(PutRaw("/f.txt", "one").status, 200);
  Response exists = PutRaw("/f.txt", "two");
  EXPECT_EQ(exists.status, 409);
  EXPECT_EQ(exists.ErrorId(), "FILE_ALREADY_EXIST");
  EXPECT_EQ(PutRaw("/no/parent.txt", "x").ErrorId(), "WRONG_PATH");
  // This has to come last, because it also ends the fixture's own ticket and every later call with
  // it would be refused.
  service.ExpireAllTickets();
  Response expired = PutRaw("/g.txt", "x");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.ErrorId(), "NOT_AUTHENTICATED");
}

// Gives the two uploads different modify times, because the modify time is what later picks a
// version in getfile.
TEST_F(FilesTest, ReplaceKeepsTheOldContentsAsAVersion) {
  ASSERT_EQ(PutRaw("/v.txt", "first", {{"modifytime", "2021-01-01-10:00:00.000"}}).status, 200);
  ASSERT_EQ(PutRaw("/v.txt", "second!", {{"modifytime", "2021-01-02-10:00:00.000"}}, true).status, 200);
  Response versions = client.Call("getfileversions", {{"filespaceid", kProjects}, {"path", "/v.txt"}}, ticket);
  ASSERT_EQ(versions.status, 200) << versions.body;
  JsonValue json = versions.Json();
  EXPECT_EQ(json["total"].Int(), 2);
  ASSERT_EQ(json["versions"].Size(), 2u);
  // Versions are listed oldest first, so index 0 is the replaced one, with the 5 bytes of "first"
  // and not the 7 of "second!".
  JsonValue old = json["versions"].At(0);
  EXPECT_EQ(old["modifyTime"].String(), "2021-01-01 10:00:00.000");
  EXPECT_EQ(old["size"].Int(), 5);
  EXPECT_EQ(old["modifyMember"].String(), "alice");
  EXPECT_FALSE(old["link"].String().empty());
  EXPECT_EQ(Get("/v.txt", "2021-01-01-10:00:00.000").body, "first");
  EXPECT_EQ(Get("/v.txt").body, "second!");
  // The version time has to match exactly. One millisecond off finds nothing, rather than falling
  // back to the nearest version or the current one.
  EXPECT_EQ(Get("/v.txt", "2021-01-01-10:00:00.001").ErrorId(), "FILE_DOES_NOT_EXIST");
  // The link is a getfile of that version, relative to the server.
  client.Reset();
  // The link already carries its own query, so the client fields are joined with '&' and Query()
  // is not used.
  Response byLink =
      client.Perform(service.BaseUrl() + old["link"].String() + "&clienttype=hvxe&clientversion=1.0", ticket);
  EXPECT_EQ(byLink.body, "first");
}

TEST_F(FilesTest, DeleteThenUndeleteRestoresAFileAndAFolder) {
  // Seeding also creates the folders above the file, so no mkdir is needed before "/gone" can be
  // deleted.
  service.Model().SeedFile(kProjects, "/keep/doc.txt", "doc");
  service.Model().SeedFile(kProjects, "/gone/inner/x.txt", "x");
  // Read before the deletion, since afterwards the path is no longer listed. It is compared with
  // the id in the deleted list and again after the restore.
  std::string fileId = Id("/keep/doc.txt");
  ASSERT_EQ(client.Call("del", {{"recursive", "false"}, {"filespaceid", kProjects}, {"path", "/keep/doc.txt"}}, ticket)
                .status,
            200);
  ASSERT_EQ(client.Call("del", {{"recursive", "true"}, {"filespaceid", kProjects}, {"path", "/gone"}}, ticket).status,
            200);

  Response files =
      client.Call("getdeletedfiles", {{"filespaceid", kProjects}, {"path", "/keep"}, {"recursive", "false"}}, ticket);
  ASSERT_EQ(files.status, 200) << files.body;
  ASSERT_EQ(files.Json()["files"].Size(), 1u);
  JsonValue file = files.Json()["files"].At(0);
  EXPECT_EQ(file["entryName"].String(), "doc.txt");
  EXPECT_EQ(file["entryId"].String(), fileId);
  EXPECT_EQ(file["size"].Int(), 3);
  Response folders =
      client.Call("getdeletedfolders", {{"filespaceid", kProjects}, {"path", "/"}, {"recursive", "false"}}, ticket);
  // A deleted tree appears as a single entry for its top folder. The file inside needs no cookie
  // of its own and comes back with the folder below.
  ASSERT_EQ(folders.Json()["folders"].Size(), 1u);
  JsonValue folder = folders.Json()["folders"].At(0);
  EXPECT_EQ(folder["entryName"].String(), "gone");
  EXPECT_FALSE(folder.Has("size"));

  Response wrongCookie = client.Call(
      "undeletefile", {{"filespaceid", kProjects}, {"path", "/keep/doc.txt"}, {"deletecookie", "nope"}}, ticket);
  // The path is right here, so the cookie alone decides: one that belongs to no deleted entry is
  // answered like a missing file.
  EXPECT_EQ(wrongCookie.ErrorId(), "FILE_DOES_NOT_EXIST");
  Response restoredFile = client.Call(
      "undeletefile",
      {{"filespaceid", kProjects}, {"path", "/keep/doc.txt"}, {"deletecookie", file["deleteCookie"].String()}}, ticket);
  ASSERT_EQ(restoredFile.status, 200) << restoredFile.body;
  // Restoring brings back the same entry under its old id, not a new file with equal contents.
  EXPECT_EQ(restoredFile.Json()["entries"].At(0)["entryId"].String(), fileId);
  EXPECT_EQ(Get("/keep/doc.txt").body, "doc");
  Response restoredFolder = client.Call(
      "undeletefolder",
      {{"filespaceid", kProjects}, {"path", "/gone"}, {"deletecookie", folder["deleteCookie"].String()}}, ticket);
  ASSERT_EQ(restoredFolder.status, 200) << restoredFolder.body;
  EXPECT_EQ(Get("/gone/inner/x.txt").body, "x");
  // A restored entry leaves the deleted list, so even a recursive listing from the root finds no
  // files.
  EXPECT_EQ(client.Call("getdeletedfiles", {{"filespaceid", kProjects}, {"path", "/"}, {"recursive", "true"}}, ticket)
                .Json()["files"]
                .Size(),
            0u);
}

// The deleted files window sends an entry's name as the recursive listing gave it, relative to the folder
// it lists ("proj/note.txt" below "/team"); the stand-in refused it for not starting with '/'. The cookie
// names the entry and the name is a tail of where it stood: it goes back there. A path that names another
// place is refused and restores nothing.
TEST_F(FilesTest, UndeleteTakesTheNameTheListingGaveBelowTheListedFolder) {
  service.Model().SeedFile(kProjects, "/team/proj/note.txt", "note");
  service.Model().SeedFile(kProjects, "/team/proj/old/kept.txt", "kept");
  ASSERT_EQ(
      client.Call("del", {{"recursive", "false"}, {"filespaceid", kProjects}, {"path", "/team/proj/note.txt"}}, ticket)
          .status,
      200);
  ASSERT_EQ(client.Call("del", {{"recursive", "true"}, {"filespaceid", kProjects}, {"path", "/team/proj/old"}}, ticket)
                .status,
            200);
  // Both methods list recursively from "/team", which is what makes the returned names relative to
  // that folder: "/team/proj/note.txt" comes back as "proj/note.txt".
  const auto listed = [&](const char* method) {
    return client.Call(method, {{"filespaceid", kProjects}, {"path", "/team"}, {"recursive", "true"}}, ticket);
  };
  Response files = listed("getdeletedfiles");
  Response folders = listed("getdeletedfolders");
  ASSERT_EQ(files.Json()["files"].Size(), 1u) << files.body;
  ASSERT_EQ(folders.Json()["folders"].Size(), 1u) << folders.body;
  JsonValue file = files.Json()["files"].At(0);
  JsonValue folder = folders.Json()["folders"].At(0);
  ASSERT_EQ(file["entryName"].String(), "proj/note.txt");
  ASSERT_EQ(folder["entryName"].String(), "proj/old");

  struct Refused {
    const char* path;
    const char* why;
  };
  // Each path is sent with the right cookie, so only the name can cause the refusal. "oj/note.txt"
  // is a tail of the old path as plain text but starts inside "proj", so a match has to begin at a
  // whole name. "/note.txt" starts with '/' and is therefore read as a full path, which is not
  // where the file stood.
  for (const Refused& refused : {Refused{"oj/note.txt", "part of a name"}, Refused{"/note.txt", "another whole path"},
                                 Refused{"proj/other.txt", "another name"}, Refused{"", "no name"}}) {
    SCOPED_TRACE(refused.why);
    Response answer = client.Call(
        "undeletefile",
        {{"filespaceid", kProjects}, {"path", refused.path}, {"deletecookie", file["deleteCookie"].String()}}, ticket);
    EXPECT_EQ(answer.ErrorId(), "INVALID_VALUE") << answer.body;
  }
  EXPECT_EQ(Id("/team/proj/note.txt"), "");

  // The same cookie still works after four refusals, so a refused attempt does not use it up.
  Response restoredFile = client.Call(
      "undeletefile",
      {{"filespaceid", kProjects}, {"path", "proj/note.txt"}, {"deletecookie", file["deleteCookie"].String()}}, ticket);
  ASSERT_EQ(restoredFile.status, 200) << restoredFile.body;
  EXPECT_EQ(Get("/team/proj/note.txt").body, "note");
  // Here the name is shorter than the "proj/old" that was listed. "old" is still a whole-name tail
  // of "/team/proj/old", and the cookie settles which folder is meant.
  Response restoredFolder = client.Call(
      "undeletefolder",
      {{"filespaceid", kProjects}, {"path", "old"}, {"deletecookie", folder["deleteCookie"].String()}}, ticket);
  ASSERT_EQ(restoredFolder.status, 200) << restoredFolder.body;
  EXPECT_EQ(Get("/team/proj/old/kept.txt").body, "kept");
}
// Runs two rounds on one file: a check-out that is edited and checked in, then one that is
// cancelled. In the first, a second member tries to interfere while the file is locked.
TEST_F(FilesTest, CheckOutMakesAnEditCopyThatCheckInMakesTheNewVersion) {
  service.Model().SeedFile(kProjects, "/c.txt", "original");
  // Bob is given editing rights so that his refusals below come from the lock and not from missing
  // access.
  service.Model().SetAccess(kProjects, "bob", AccessLevel::Editor);
  auto call = [&](const char* method, const std::string& who, const std::string& path = "/c.txt") {
    return client.Call(method, {{"filespaceid", kProjects}, {"path", path}}, who);
  };
  ASSERT_EQ(call("checkout", ticket).status, 200);
  Response listing = client.Call(
      "dir", {{"wanthidden", "false"}, {"filespaceid", kProjects}, {"path", "/"}, {"wantaspects", "true"}}, ticket);
  JsonValue entries = listing.Json()["entries"];
  // The check-out leaves the original in place and adds the edit copy beside it. Each of the two
  // names the other as its pair, and the original also tells who holds it.
  ASSERT_EQ(entries.Size(), 2u);
  EXPECT_EQ(entries.At(0)["entryName"].String(), "c.txt");
  EXPECT_EQ(entries.At(0)["checkoutmemberid"].String(), "alice");
  EXPECT_EQ(entries.At(0)["checkedoutPairPath"].String(), "/c.txt-EditCopy");
  EXPECT_EQ(entries.At(1)["checkedoutPairPath"].String(), "/c.txt");
  EXPECT_EQ(entries.At(1)["entryName"].String(), "c.txt-EditCopy");
  EXPECT_TRUE(entries.At(1)["workingcopy"].Bool());

  std::string bob = LogIn(client, "bob", "acme", "bob-pw");
  for (const char* method : {"checkout", "checkin", "cancelcheckout"})
    EXPECT_EQ(call(method, bob).ErrorId(), "INVALID_OPERATION_FILE_IS_LOCKED") << method;
  EXPECT_EQ(client.Call("del", {{"recursive", "false"}, {"filespaceid", kProjects}, {"path", "/c.txt"}}, bob).ErrorId(),
            "INVALID_OPERATION_FILE_IS_LOCKED");

  // The check-out has already created the copy, so writing the edit needs replace set to true. The
  // original is left alone until the check-in.
  ASSERT_EQ(PutRaw("/c.txt-EditCopy", "edited", {}, true).status, 200);
  // The check-in names the original's path, not the copy's. It moves the edited contents over,
  // removes the copy and keeps "original" as the older of two versions.
  ASSERT_EQ(call("checkin", ticket).status, 200);
  EXPECT_EQ(Get("/c.txt").body, "edited");
  EXPECT_EQ(Id("/c.txt-EditCopy"), "");
  EXPECT_EQ(
      client.Call("getfileversions", {{"filespaceid", kProjects}, {"path", "/c.txt"}}, ticket).Json()["total"].Int(),
      2);

  ASSERT_EQ(call("checkout", ticket).status, 200);
  ASSERT_EQ(call("cancelcheckout", ticket).status, 200);
  EXPECT_EQ(Id("/c.txt-EditCopy"), "");
  EXPECT_EQ(Get("/c.txt").body, "edited");
  // After the cancel no check-out is open, so there is nothing to check in, even for the member
  // who held it.
  EXPECT_EQ(call("checkin", ticket).Refusal(), "500 OPERATION_NOT_PERMITTED");
}

TEST_F(FilesTest, MetadataOfAnAspect) {
  service.Model().SeedFile(kProjects, "/m.jpg", "jpeg");
  service.Model().SetMetadata(kProjects, "/m.jpg", "geo", {{"latitude", "1.5"}, {"longitude", "2.5"}});
  Response response =
      client.Call("getfilemetadata", {{"filespaceid", kProjects}, {"path", "/m.jpg"}, {"aspect", "geo"}}, ticket);
  ASSERT_EQ(response.status, 200) << response.body;
  JsonValue list = response.Json()["metadata"];
  ASSERT_EQ(list.Size(), 2u);
  // The entries keep the order in which they were set, so longitude is second.
  EXPECT_EQ(list.At(1)["name"].String(), "longitude");
  EXPECT_EQ(list.At(1)["value"].String(), "2.5");
  // An aspect the file does not have yields no entries.
  EXPECT_EQ(client.Call("getfilemetadata", {{"filespaceid", kProjects}, {"path", "/m.jpg"}, {"aspect", "x"}}, ticket)
                .Json()["metadata"]
                .Size(),
            0u);
}

}  // namespace
}  // namespace Testing::Tests
