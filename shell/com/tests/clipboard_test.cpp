/*
 * Checks a clipboard that belongs to the process: format names turned into numbers, plain data set
 * between opening and closing, and a data object placed with OleSetClipboard. Registry and content
 * are shared by the process, so the fixture empties the clipboard around each test, while the
 * numbering test uses a ProcessClipboard of its own. Either kind of content can be read the other
 * way: GetClipboardData renders from an object, and OleGetClipboard wraps plain data in an
 * IDataObject.
 */
#include "shell/com/Clipboard.h"

#include <thread>

#include <gtest/gtest.h>

#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"

namespace Com {
namespace {

// How a library tells that an OLE object is on the clipboard: a registered format named "DataObject".
bool ClipboardHasDataObject() {
  const int count = CountClipboardFormats();
  if (!OpenClipboard(nullptr)) {
    return false;
  }
  bool found = false;
  CLIPFORMAT format = 0;
  // EnumClipboardFormats takes the previous format and gives the next, starting from 0. The count
  // taken beforehand bounds the walk when no name matches.
  for (int i = 0; i < count && !found; ++i) {
    format = EnumClipboardFormats(format);
    wchar_t name[1024];
    // Predefined formats such as CF_UNICODETEXT have no registered name; the call gives 0 for them
    // and the walk goes on.
    found = GetClipboardFormatNameW(format, name, 1024) > 0 && std::wstring(name) == L"DataObject";
  }
  CloseClipboard();
  return found;
}

class ClipboardTest : public ::testing::Test {
 protected:
  // An object or block left by an earlier test would change the format counts and reference counts
  // checked below.
  ClipboardTest() { OleSetClipboard(nullptr); }
  ~ClipboardTest() override { OleSetClipboard(nullptr); }
};

TEST(ClipboardFormats, ANameGivesOneNumberWhateverItsCase) {
  ProcessClipboard clipboard;
  // Numbers are given out from 0xC000 upwards, so exact values can be expected only from a
  // registry that nobody else has used.
  const CLIPFORMAT entries = clipboard.RegisterFormat(L"HVXZAVIDAZI_ENTRIES_DATA_FORMAT");
  const CLIPFORMAT dragId = clipboard.RegisterFormat(L"HVXZAVIDAZI_DRAG_DATA_ID_FORMAT");
  EXPECT_EQ(entries, 0xC000);
  EXPECT_EQ(dragId, 0xC001);
  EXPECT_EQ(clipboard.RegisterFormat(L"hvxzavidazi_entries_data_format"), entries);
  EXPECT_EQ(clipboard.RegisterFormat(L""), 0);
  std::wstring name;
  ASSERT_TRUE(clipboard.FormatName(entries, &name));
  EXPECT_EQ(name, L"HVXZAVIDAZI_ENTRIES_DATA_FORMAT");  // the first spelling stays
  // Only registered names are found: CF_HDROP is predefined, and 0xC002 is the next number not yet
  // given out.
  EXPECT_FALSE(clipboard.FormatName(CF_HDROP, &name));
  EXPECT_FALSE(clipboard.FormatName(0xC002, &name));
}

TEST_F(ClipboardTest, TheProcessShareOneRegistryAndNamesAreCopiedToTheBuffersSize) {
  const CLIPFORMAT format = RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW);
  EXPECT_EQ(RegisterClipboardFormatW(L"filegroupdescriptorw"), format);
  wchar_t name[8];
  // The size includes the terminating zero and the result does not: 8 leaves room for 7 characters
  // of "FileGroupDescriptorW".
  EXPECT_EQ(GetClipboardFormatNameW(format, name, 8), 7);
  EXPECT_EQ(std::wstring(name), L"FileGro");
  EXPECT_EQ(GetClipboardFormatNameW(CF_UNICODETEXT, name, 8), 0);
}

TEST_F(ClipboardTest, DataNeedsTheClipboardOpenOnTheCallingThread) {
  EXPECT_FALSE(SetClipboardData(CF_UNICODETEXT, nullptr));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // The test does not free this block, because a block that was set successfully belongs to the
  // clipboard.
  ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, GlobalFromText(L"link text")));
  bool openedElsewhere = true;
  HRESULT setElsewhere = S_OK;
  // This thread still has the clipboard open, so both calls must fail on the other one. The join
  // comes before the checks, so the two plain variables need no lock.
  std::thread([&] {
    openedElsewhere = OpenClipboard(nullptr);
    setElsewhere = OleSetClipboard(nullptr);
  }).join();
  EXPECT_FALSE(openedElsewhere);
  EXPECT_EQ(setElsewhere, CLIPBRD_E_CANT_OPEN);
  EXPECT_EQ(GlobalText(GetClipboardData(CF_UNICODETEXT)), L"link text");
  EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);  // closed
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(ClipboardHasDataObject());  // plain data is no OLE object

  IDataObject* copy = nullptr;
  ASSERT_EQ(OleGetClipboard(&copy), S_OK);
  std::wstring text;
  EXPECT_TRUE(GetFormatText(copy, CF_UNICODETEXT, &text));
  EXPECT_EQ(text, L"link text");
  copy->Release();
}

TEST_F(ClipboardTest, AnOleObjectOffersItsFormatsAndTheDataObjectMarker) {
  const CLIPFORMAT entries = RegisterClipboardFormatW(L"HVXZAVIDAZI_ENTRIES_DATA_FORMAT");
  ComRef<DataObject> object = DataObject::Create();
  ASSERT_EQ(SetFormatText(object.Get(), entries, L"/Folder|fs|/|a|"), S_OK);
  ASSERT_EQ(SetDropFiles(object.Get(), {L"/home/u/a"}), S_OK);
  ASSERT_EQ(OleSetClipboard(object.Get()), S_OK);
  EXPECT_EQ(OleIsCurrentClipboard(object.Get()), S_OK);
  EXPECT_TRUE(ClipboardHasDataObject());
  EXPECT_EQ(CountClipboardFormats(), 3);
  EXPECT_EQ(EnumClipboardFormats(0), entries);
  EXPECT_EQ(EnumClipboardFormats(entries), CF_HDROP);
  EXPECT_EQ(EnumClipboardFormats(CF_HDROP), RegisterClipboardFormatW(kDataObjectMarkerFormat));

  // Read as plain data, a format is rendered from the object.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL drop = GetClipboardData(CF_HDROP);
  wchar_t path[260];
  ASSERT_EQ(DragQueryFileW(drop, 0, path, 260), 9u);
  EXPECT_EQ(std::wstring(path), L"/home/u/a");
  EXPECT_EQ(GetClipboardData(CF_HDROP), drop);  // rendered once
  ASSERT_TRUE(CloseClipboard());

  IDataObject* got = nullptr;
  ASSERT_EQ(OleGetClipboard(&got), S_OK);
  // The very object that was set comes back, not a wrapper, and with a reference that the caller
  // must release.
  EXPECT_EQ(got, object.Get());
  got->Release();
}

TEST_F(ClipboardTest, EmptyingReleasesTheObjectAndItsMarker) {
  ComRef<DataObject> object = DataObject::Create();
  ASSERT_EQ(OleSetClipboard(object.Get()), S_OK);
  object->AddRef();
  EXPECT_EQ(object->Release(), 2u);  // the clipboard holds one
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  object->AddRef();
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_FALSE(ClipboardHasDataObject());
  EXPECT_EQ(OleIsCurrentClipboard(object.Get()), S_FALSE);
  EXPECT_EQ(CountClipboardFormats(), 0);
}

}  // namespace
}  // namespace Com
