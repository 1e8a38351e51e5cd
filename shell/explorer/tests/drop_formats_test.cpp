// The data of drags and drops: the private entries text as bytes, the three formats read from data
// objects and dropped onto a folder, as the requests the manager receives and the files left in the
// staging folder.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/File.h"
#include "common/Text.h"
#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/ReadOnceStream.h"
#include "shell/explorer/EntriesText.h"
#include "shell/explorer/ExplorerModule.h"
#include "shell/explorer/FileStreamDataFormat.h"
#include "shell/explorer/HDropDataFormat.h"
#include "shell/explorer/HVXFilesDataFormat.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

namespace fs = std::filesystem;
using TestSupport::ExpectThrows;

// The bytes of a text block as the clipboard holds it: each unit low byte first, then a null unit
// of two bytes. The letter a, 0x0061, gives 61 00. It is worked out without the format's own
// writer, so the two can disagree.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Registering a name again gives the same format number, so the tests can call this wherever they
// need it.
Com::CLIPFORMAT EntriesFormat() { return Com::RegisterClipboardFormatW(Explorer::kEntriesFormatName); }

// ---- the entries text ----

TEST(EntriesTextTest, TwoEntriesGiveFiveFieldsEachWithItsSeparator) {
  // The location's parent "/" and name "docs" become the single field "/docs/". With the display
  // path, the filespace id and two names that makes five fields, the last one ended by a separator
  // too.
  CDDFormatHVXFilesData format(L"HVX://Acme/fs/docs", EntryLocation{L"fs-1", L"/", L"docs"}, {L"a.txt", L"b.txt"});
  const auto object = Com::DataObject::Create();
  format.AddToDataObject(object.Get());
  std::vector<std::uint8_t> bytes;
  // Index -1 asks for the data as a whole, as is usual for a format that is not split into one
  // part per file.
  ASSERT_TRUE(Com::GetFormatBytes(object.Get(), EntriesFormat(), -1, &bytes));
  EXPECT_EQ(bytes, Utf16Bytes(u"HVX://Acme/fs/docs|fs-1|/docs/|a.txt|b.txt|"));

  // Reads the same object back through the factory, the way a drop meets it.
  const auto read = CDDFormatHVXFilesDataFactory().Create(object.Get());
  const auto& entries = dynamic_cast<const CDDFormatHVXFilesData&>(*read);
  EXPECT_EQ(entries.GetSourceDisplayPath(), L"HVX://Acme/fs/docs");
  EXPECT_EQ(entries.GetFilespaceId(), L"fs-1");
  EXPECT_EQ(entries.GetSourcePath(), L"/docs/");
  ASSERT_EQ(entries.GetEntries().size(), 2u);
  // The text carries neither a new name nor a version, so the reader repeats the name and leaves
  // the time at its default.
  for (const auto& entry : entries.GetEntries()) {
    EXPECT_EQ(entry.m_name, entry.m_newName);
    EXPECT_EQ(entry.m_versionTime, Common::DateTime());
  }
  EXPECT_EQ(entries.GetEntries()[1].m_name, L"b.txt");
}

TEST(EntriesTextTest, TheReaderTakesOnlyFieldsEndedByTheirSeparator) {
  struct Case {
    std::wstring text;
    EntriesText expected;
  };
  const std::vector<Case> cases{
      {L"", {}},
      {L"HVX://A|fs-1|", {L"HVX://A", L"fs-1", L"", {}}},
      {L"HVX://A|fs-1|/d/", {L"HVX://A", L"fs-1", L"", {}}},
      {L"HVX://A|fs-1|/d/|", {L"HVX://A", L"fs-1", L"/d/", {}}},
      {L"HVX://A|fs-1|/d/|a|b", {L"HVX://A", L"fs-1", L"/d/", {L"a"}}},
      {L"HVX://A|fs-1|/d/|a|b|", {L"HVX://A", L"fs-1", L"/d/", {L"a", L"b"}}},
      {L"HVX://A|fs-1|/d/|a\\|b|", {L"HVX://A", L"fs-1", L"/d/", {L"a|b"}}},
      {L"HVX://A|fs-1|/d/|a\\\\|b|", {L"HVX://A", L"fs-1", L"/d/", {L"a\\", L"b"}}},
      {L"HVX://A|fs-1|/d/|a\\|", {L"HVX://A", L"fs-1", L"/d/", {}}},
      {L"HVX://A|fs-1|/d/|tail\\", {L"HVX://A", L"fs-1", L"/d/", {}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(Common::ToUtf8(test.text));
    EXPECT_EQ(EntriesText::Read(test.text), test.expected);
  }
}

TEST(EntriesTextTest, EveryNameComesBackAsItWasWritten) {
  // The bar also occurs in the display path, the id and the folder path, so those fields need
  // escaping as much as the names. The name ending in a backslash needs it doubled, or it would
  // escape the separator that follows.
  const EntriesText entries{L"HVX://A|B/fs/x|y",
                            L"fs|1",
                            L"/x|y/",
                            {L"a|b", L"|", L"\\", L"c\\|d", L"-lead", L"new\nline", L"x:y", L"trail\\", L"plain.txt"}};
  const std::wstring text = entries.Write();
  EXPECT_EQ(EntriesText::Read(text), entries);
  // Names without "|" or "\" are written as they are.
  EXPECT_EQ((EntriesText{L"HVX://A/fs", L"fs-1", L"/", {L"a b.txt", L"x:y"}}.Write()),
            L"HVX://A/fs|fs-1|/|a b.txt|x:y|");
}

// ---- drops ----

class RecordingFolder final : public IDropFolder {
 public:
  // Comes back as the target's display path in the copy, move and upload requests below.
  std::wstring GetDisplayPath() override { return L"HVX://Acme/fs/target"; }
  std::wstring MakeUniqueCopyName(const std::wstring& name) override {
    // Records the question and answers by a fixed rule, a.txt becoming "a.txt - copy", so a test
    // can check both who was asked about and which name was used.
    asked.push_back(name);
    return name + L" - copy";
  }
  std::vector<std::wstring> asked;
};

// Only a recognisable value, not a real window; the requests carry it as the number 0x7001.
const void* const kWindow = reinterpret_cast<const void*>(0x7001);

class DropFormatsTest : public ExplorerFixture {
 protected:
  // Both kinds of request succeed unless a test sets a handler of its own, as the refusal test
  // does.
  DropFormatsTest() {
    m_manager.AnswerAlways<CHVXReqCopyMove>(CHVXResNoResult<PipeTag::CopyMove>());
    m_manager.AnswerAlways<CHVXReqUploadFiles>(CHVXResNoResult<PipeTag::UploadFiles>());
    m_manager.Start();
  }
  DropInformation Drop(Com::IDataObject* object, Com::DWORD effect) const { return {object, kWindow, effect}; }

  std::unique_ptr<CHVXClientManager> m_client = MakeClient();
  RecordingFolder m_folder;
};

TEST_F(DropFormatsTest, EntriesDroppedOnAnotherFolderAreCopiedOrMovedByOneRequest) {
  struct Case {
    const char* name;
    EntryLocation target;
    Com::DWORD effect;
    int move;
  };
  // A path alone does not make a folder the source: /docs/ in fs-2 is a different folder from
  // /docs/ in fs-1, so no free names are asked for. That case also sets both effect bits, and the
  // move bit decides, giving 1.
  const std::vector<Case> cases{
      {"move in the filespace", {L"fs-1", L"/", L"other"}, Com::DROPEFFECT_MOVE, 1},
      {"copy to another filespace", {L"fs-2", L"/", L""}, Com::DROPEFFECT_COPY, 0},
      {"same path in another filespace", {L"fs-2", L"/", L"docs"}, Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The journal keeps the requests of earlier cases, which would break the count of one below.
    m_manager.ClearJournal();
    CDDFormatHVXFilesData format(L"HVX://Acme/fs/docs", EntryLocation{L"fs-1", L"/", L"docs"}, {L"a.txt", L"b|c"});
    // The format already holds its entries, so the drop needs no data object. The bar in "b|c" is
    // escaped only in the clipboard text; the request carries the name as it is.
    format.Drop(*m_client, Drop(nullptr, test.effect), test.target, m_folder);
    const auto requests = Received<CHVXReqCopyMove>();
    ASSERT_EQ(requests.size(), 1u);
    const TCopyMoveData expected(0x7001, L"fs-1", L"/docs/", test.target.filespaceId, test.target.GetChildFolderPath(),
                                 L"HVX://Acme/fs/docs", L"HVX://Acme/fs/target",
                                 {{L"a.txt", {}, L"a.txt"}, {L"b|c", {}, L"b|c"}}, test.move);
    EXPECT_EQ(requests[0]->m_data, expected);
    EXPECT_TRUE(m_folder.asked.empty());
  }
}

TEST_F(DropFormatsTest, EntriesCopiedOntoTheirOwnFolderGetFreeNamesAndMovedOntoItStay) {
  // The folder's path in another case is the same folder of the service.
  const EntryLocation ownFolder{L"fs-1", L"/", L"DOCS"};
  CDDFormatHVXFilesData format(L"HVX://Acme/fs/docs", EntryLocation{L"fs-1", L"/", L"docs"}, {L"a.txt", L"b"});
  // Moving entries to where they already are would change nothing, so no request goes out.
  format.Drop(*m_client, Drop(nullptr, Com::DROPEFFECT_MOVE), ownFolder, m_folder);
  EXPECT_TRUE(Received<CHVXReqCopyMove>().empty());

  // With both bits set, the entries' own folder gets a copy, operation 0, whereas another folder
  // gets a move.
  format.Drop(*m_client, Drop(nullptr, Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE), ownFolder, m_folder);
  const auto requests = Received<CHVXReqCopyMove>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->m_data.m_operation, 0);
  EXPECT_EQ(requests[0]->m_data.m_entries,
            (std::vector<HVXClient::BatchCopyMoveEntryName>{{L"a.txt", {}, L"a.txt - copy"}, {L"b", {}, L"b - copy"}}));
  // Each entry is asked about once, in order. The answer goes into the new name, while the first
  // field still names the source.
  EXPECT_EQ(m_folder.asked, (std::vector<std::wstring>{L"a.txt", L"b"}));
}

TEST_F(DropFormatsTest, ADragInsideOneFilespaceProposesAMove) {
  CDDFormatHVXFilesData format(L"HVX://Acme/fs", EntryLocation{L"fs-1", L"/", L""}, {L"a"});
  // The filespace id is compared exactly, so FS-1 counts as another filespace and the proposed
  // copy stands. Folder paths differ in this: there DOCS and docs are the same folder.
  for (const auto& [target, expected] : std::vector<std::pair<std::wstring, Com::DWORD>>{
           {L"fs-1", Com::DROPEFFECT_MOVE}, {L"FS-1", Com::DROPEFFECT_COPY}, {L"fs-2", Com::DROPEFFECT_COPY}}) {
    Com::DWORD effect = Com::DROPEFFECT_COPY;
    format.AdjustDropEffect(&effect, EntryLocation{target, L"/", L"x"});
    EXPECT_EQ(effect, expected) << Common::ToUtf8(target);
  }
}

TEST_F(DropFormatsTest, TheTreesOwnEntriesWinOverTheFilesTheirObjectAlsoOffers) {
  CHVXClientManager::Options options = TestOptions();
  // FindDragDropFormat picks from these factories, and their order decides which format wins when
  // an object offers several.
  options.formatFactories = CHVXClientManager::DefaultFormatFactories();
  const auto client = MakeClient(options);

  // The formats are added to one object from the least preferred to the most. Each step therefore
  // shows the new format taking over from those still present: virtual files, then the file list,
  // then the tree's own entries.
  const auto both = Com::DataObject::Create();
  ASSERT_EQ(Com::SetFormatBytes(both.Get(), Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW),
                                *Com::PackFileGroupDescriptor({})),
            Com::S_OK);
  EXPECT_NE(dynamic_cast<CDDFormatFileStreamData*>(client->FindDragDropFormat(both.Get()).get()), nullptr);
  ASSERT_EQ(Com::SetDropFiles(both.Get(), {L"/home/u/a.txt"}), Com::S_OK);
  EXPECT_NE(dynamic_cast<CDDFormatHDROPData*>(client->FindDragDropFormat(both.Get()).get()), nullptr)
      << "a file list is tried before virtual files";
  ASSERT_EQ(Com::SetFormatText(both.Get(), EntriesFormat(), L"HVX://A|fs|/|a|"), Com::S_OK);
  EXPECT_NE(dynamic_cast<CDDFormatHVXFilesData*>(client->FindDragDropFormat(both.Get()).get()), nullptr);
  EXPECT_EQ(client->FindDragDropFormat(Com::DataObject::Create().Get()), nullptr);
}

TEST_F(DropFormatsTest, LocalFilesAreUploadedMovedWhenTheDropMoves) {
  // The second name has a leading dash, a backslash and a colon, all legal in a local file name,
  // and must reach the manager unchanged.
  const std::vector<std::wstring> paths{L"/home/u/a.txt", L"/home/u/-b\\c:d"};
  const auto object = Com::DataObject::Create();
  CDDFormatHDROPData(L"/home/u/a.txt").AddToDataObject(object.Get());
  std::vector<std::wstring> written;
  ASSERT_TRUE(Com::GetDropFiles(object.Get(), &written));
  EXPECT_EQ(written, std::vector<std::wstring>{L"/home/u/a.txt"});

  // Replaces the single path written above, so the drops below carry exactly these two files.
  ASSERT_EQ(Com::SetDropFiles(object.Get(), paths), Com::S_OK);
  ASSERT_TRUE(CDDFormatHDROPDataFactory().Accepts(object.Get()));
  for (const Com::DWORD effect : {Com::DROPEFFECT_MOVE, Com::DROPEFFECT_COPY}) {
    m_manager.ClearJournal();
    CDDFormatHDROPDataFactory()
        .Create(object.Get())
        ->Drop(*m_client, Drop(object.Get(), effect), EntryLocation{L"fs-1", L"/docs/", L"sub"}, m_folder);
    const auto requests = Received<CHVXReqUploadFiles>();
    ASSERT_EQ(requests.size(), 1u);
    // The parent "/docs/" and the name "sub" give the upload folder "/docs/sub/". The files keep
    // their own paths, as they are uploaded from where they lie, and the move flag follows the
    // effect.
    EXPECT_EQ(requests[0]->m_data, TUploadData(0x7001, L"fs-1", L"/docs/sub/", L"HVX://Acme/fs/target",
                                               effect == Com::DROPEFFECT_MOVE, paths, L"", false));
  }
}

// ---- virtual files ----

// A content stream whose reads fail.
class BrokenStream final : public Com::ReadOnceStream<BrokenStream> {
 public:
  // The stream is handed out normally and fails only when read, unlike Content::None, where the
  // request for the content is already refused.
  Com::HRESULT Read(void*, Com::ULONG, Com::ULONG*) override { return Com::E_FAIL; }
  Com::HRESULT Stat(Com::STATSTG*, Com::DWORD) override { return Com::E_NOTIMPL; }
};

// How a virtual file's content is offered.
enum class Content { Stream, Memory, BrokenStream, None };

// The name goes into the descriptor as it stands, so a case can use slashes or dots that no single
// file name could hold.
struct VirtualFileCase {
  std::wstring name;
  std::string bytes;
  Content content = Content::Stream;
};

// Offering builds the data object and DropOnto sends it through the factory as a drop. The tests
// then compare the manager's request with what lies below StagingRoot.
class VirtualFileDropTest : public DropFormatsTest {
 protected:
  // A data object with the files' descriptors and contents as `files` say.
  static Com::ComRef<Com::DataObject> Offering(const std::vector<VirtualFileCase>& files) {
    auto object = Com::DataObject::Create();
    std::vector<Com::FileDescriptor> descriptors;
    for (const auto& file : files) {
      Com::FileDescriptor descriptor;
      descriptor.name = file.name;
      descriptors.push_back(descriptor);
    }
    EXPECT_EQ(Com::SetFormatBytes(object.Get(), Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW),
                                  *Com::PackFileGroupDescriptor(descriptors)),
              Com::S_OK);
    const Com::CLIPFORMAT contents = Com::RegisterClipboardFormatW(Com::CFSTR_FILECONTENTS);
    // Both media are offered for all the files, but each file answers to at most one. A reader
    // that asks a Memory file for a stream gets DV_E_FORMATETC and has to try the memory block.
    for (const Com::DWORD medium : {Com::TYMED_ISTREAM, Com::TYMED_HGLOBAL}) {
      // The callback outlives this function along with the object, so it holds its own copy of the
      // files.
      object->Offer({contents, nullptr, Com::DVASPECT_CONTENT, -1, medium},
                    [files, medium](const Com::FORMATETC& format, Com::STGMEDIUM* out) {
                      // The index picks the file in the order of the descriptors. A request for
                      // -1, meaning no particular file, is refused.
                      if (format.lindex < 0 || static_cast<std::size_t>(format.lindex) >= files.size()) {
                        return Com::DV_E_LINDEX;
                      }
                      const VirtualFileCase& file = files[static_cast<std::size_t>(format.lindex)];
                      const std::vector<std::uint8_t> bytes(file.bytes.begin(), file.bytes.end());
                      if (medium == Com::TYMED_ISTREAM && file.content == Content::Stream) {
                        out->tymed = Com::TYMED_ISTREAM;
                        out->pstm = Com::CreateMemoryStream(bytes);
                        return Com::S_OK;
                      }
                      if (medium == Com::TYMED_ISTREAM && file.content == Content::BrokenStream) {
                        out->tymed = Com::TYMED_ISTREAM;
                        // The stream's first reference passes to the receiver with the medium, and
                        // the receiver releases it.
                        out->pstm = new BrokenStream();
                        return Com::S_OK;
                      }
                      if (medium == Com::TYMED_HGLOBAL && file.content == Content::Memory) {
                        out->tymed = Com::TYMED_HGLOBAL;
                        out->hGlobal = Com::GlobalFromBytes(bytes);
                        return Com::S_OK;
                      }
                      // Reached when the medium does not suit the file, and for Content::None with
                      // either medium.
                      return Com::DV_E_FORMATETC;
                    });
    }
    return object;
  }
  void DropOnto(Com::IDataObject* object) {
    // A failed ASSERT leaves only this helper, so the test that called it carries on with its own
    // checks.
    ASSERT_TRUE(CDDFormatFileStreamDataFactory().Accepts(object));
    CDDFormatFileStreamDataFactory().Create(object)->Drop(*m_client, Drop(object, Com::DROPEFFECT_COPY),
                                                          EntryLocation{L"fs-1", L"/in/", L""}, m_folder);
  }
  // For user id 1000 the first part is hvx-1000. The path has to match the one the staging code
  // builds, or the checks that no folder is left would pass without proving anything.
  fs::path StagingRoot() const { return m_temp.path() / ("hvx-" + std::to_string(::geteuid())) / "Orvane" / "HVX"; }
  // The staging folders left behind.
  std::vector<fs::path> StagingFolders() const {
    std::vector<fs::path> folders;
    // The root may not exist before the first drop that stages something, and directory_iterator
    // throws on a missing folder.
    if (fs::exists(StagingRoot())) {
      for (const auto& entry : fs::directory_iterator(StagingRoot())) {
        folders.push_back(entry.path());
      }
    }
    return folders;
  }
  static std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TestSupport::TempFolder m_temp;
  // Takes its value from m_temp and so has to be declared after it. The variable is also restored
  // before the folder goes.
  TestSupport::ScopedEnv m_tmpdir{"TMPDIR", m_temp.path().string()};
};

TEST_F(VirtualFileDropTest, TheContentsAreStagedThenUploadedAsAMoveOfTheStagedCopies) {
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 13);
  }
  // One file through a stream, one through a memory block and one empty stream, which is a valid
  // file of no bytes.
  const auto object = Offering({{L"report.txt", big, Content::Stream},
                                {L"-notes\\1:2.txt", "from memory", Content::Memory},
                                {L"empty.bin", "", Content::Stream}});
  DropOnto(object.Get());

  const auto requests = Received<CHVXReqUploadFiles>();
  ASSERT_EQ(requests.size(), 1u);
  const TUploadData& data = requests[0]->m_data;
  // The folder's name is not known beforehand, so it is taken from the request and checked by its
  // parent and its contents.
  const fs::path staging = Platform::FileNameToBytes(data.m_stagingFolder);
  EXPECT_EQ(staging.parent_path(), StagingRoot());
  // The move flag is true although the drop's effect is a copy, because the files named here are
  // the staged copies and not the source's own.
  EXPECT_EQ(data, TUploadData(0x7001, L"fs-1", L"/in/", L"HVX://Acme/fs/target", true,
                              {data.m_stagingFolder + L"/report.txt", data.m_stagingFolder + L"/-notes\\1:2.txt",
                               data.m_stagingFolder + L"/empty.bin"},
                              data.m_stagingFolder, false));
  // The fake manager answers without touching the files, so the staged copies are still there to
  // compare.
  EXPECT_EQ(Contents(staging / "report.txt"), big);
  EXPECT_EQ(Contents(staging / "-notes\\1:2.txt"), "from memory");
  EXPECT_TRUE(fs::exists(staging / "empty.bin"));
  EXPECT_EQ(fs::file_size(staging / "empty.bin"), 0u);
}

TEST_F(VirtualFileDropTest, ForeignNamesLandInsideTheStagingFolderByTheirLastComponent) {
  // Only the part after the last slash is used: "../../x" gives x and "/etc/y" gives y.
  const auto object = Offering({{L"../../x", "one"}, {L"/etc/y", "two"}, {L"sub/dir/z", "three"}});
  DropOnto(object.Get());
  const auto requests = Received<CHVXReqUploadFiles>();
  ASSERT_EQ(requests.size(), 1u);
  const std::wstring& folder = requests[0]->m_data.m_stagingFolder;
  EXPECT_EQ(requests[0]->m_data.m_files, (std::vector<std::wstring>{folder + L"/x", folder + L"/y", folder + L"/z"}));
  const fs::path staging = Platform::FileNameToBytes(folder);
  EXPECT_EQ(Contents(staging / "x"), "one");
  EXPECT_EQ(Contents(staging / "y"), "two");
  EXPECT_EQ(Contents(staging / "z"), "three");
  // Taken as a path from the staging folder, "../../x" would land exactly here: one step up is
  // StagingRoot, two are its parent. The next check looks one level higher.
  EXPECT_FALSE(fs::exists(StagingRoot().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(StagingRoot().parent_path().parent_path() / "x"));
}

TEST_F(VirtualFileDropTest, ADropThatCannotBeStagedWholeUploadsNothingAndLeavesNoStagingFolder) {
  struct Case {
    const char* name;
    std::vector<VirtualFileCase> files;
    std::wstring message;
  };
  // The first file is good in each case, so a failure at the second has to undo what was done for
  // the first. An empty memory block counts as unreadable, unlike an empty stream. Of the bad
  // names, ".." is its own last component and "dir/" has an empty one; neither can name a file.
  const std::vector<Case> cases{
      {"unreadable second stream",
       {{L"a.txt", "aaa"}, {L"b.txt", "bbb", Content::BrokenStream}},
       L"Can't read data to upload"},
      {"no content for the second", {{L"a.txt", "aaa"}, {L"b.txt", "", Content::None}}, L"Can't read data to upload"},
      {"empty memory block", {{L"a.txt", "aaa"}, {L"b.txt", "", Content::Memory}}, L"Can't read data to upload"},
      {"a name that leaves nothing",
       {{L"a.txt", "aaa"}, {L"..", "x"}},
       L"File or folder name contains invalid symbols"},
      {"a name ending in a slash",
       {{L"a.txt", "aaa"}, {L"dir/", "x"}},
       L"File or folder name contains invalid symbols"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto object = Offering(test.files);
    ExpectThrows<ExErrorResponse>([&] { DropOnto(object.Get()); },
                                  [&](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), test.message); });
    // The upload is requested only after all files are staged, so the manager never hears of a
    // partial drop.
    EXPECT_TRUE(Received<CHVXReqUploadFiles>().empty());
    // Checked after each case, so a folder left behind is blamed on the case that made it.
    EXPECT_TRUE(StagingFolders().empty());
  }
}

TEST_F(VirtualFileDropTest, TheManagersRefusalRemovesTheStagingFolder) {
  m_manager.On<CHVXReqUploadFiles>([](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"Quota exceeded"); });
  const auto object = Offering({{L"a.txt", "aaa"}});
  ExpectThrows<ExErrorResponse>([&] { DropOnto(object.Get()); },
                                [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"Quota exceeded"); });
  // The request did go out, so here the folder is removed in answer to the refusal. After a
  // successful upload it stays in place.
  EXPECT_EQ(Received<CHVXReqUploadFiles>().size(), 1u);
  EXPECT_TRUE(StagingFolders().empty());
}

TEST_F(VirtualFileDropTest, ADescriptorBlockIsReadOnlyWhenItHoldsWhatItsCountSays) {
  const Com::CLIPFORMAT descriptors = Com::RegisterClipboardFormatW(Com::CFSTR_FILEDESCRIPTORW);
  Com::FileDescriptor file;
  file.name = L"a.txt";
  const std::vector<std::uint8_t> one = *Com::PackFileGroupDescriptor({file});

  // Count 2, one record: refused before anything is staged.
  std::vector<std::uint8_t> shortBlock = one;
  // The block begins with its count, low byte first, so this turns 1 into 2 while only one record
  // follows.
  shortBlock[0] = 2;
  const auto broken = Offering({{L"a.txt", "aaa"}});
  // Replaces the valid descriptors that Offering stored; the file's content is still on offer, so
  // only the block can cause the refusal.
  ASSERT_EQ(Com::SetFormatBytes(broken.Get(), descriptors, shortBlock), Com::S_OK);
  ExpectThrows<ExErrorResponse>(
      [&] { DropOnto(broken.Get()); },
      [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"Can't read data to upload"); });
  EXPECT_TRUE(StagingFolders().empty());

  // Count 0: an upload of nothing, from a new staging folder.
  const auto none = Offering({});
  DropOnto(none.Get());
  const auto requests = Received<CHVXReqUploadFiles>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]->m_data.m_files.empty());
  EXPECT_FALSE(requests[0]->m_data.m_stagingFolder.empty());
  // The request succeeded, so its folder stays, even with nothing in it.
  EXPECT_EQ(StagingFolders().size(), 1u);

  // An empty block: nothing at all.
  m_manager.ClearJournal();
  // This block lacks even a count. The format is still present, so the factory accepts the object
  // and creates a format from it, and the drop then ends without a request or an exception.
  ASSERT_EQ(Com::SetFormatBytes(broken.Get(), descriptors, {}), Com::S_OK);
  DropOnto(broken.Get());
  EXPECT_TRUE(Received<CHVXReqUploadFiles>().empty());
}

}  // namespace
}  // namespace ExplorerTest
