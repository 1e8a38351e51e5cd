/*
 * Checks who owns what as data moves through global memory blocks, data objects and memory
 * streams. A block is copied on its way out of a data object, and on its way in unless it is given
 * away, while a stream is shared by reference count. Many checks therefore compare handles,
 * pointers or counts as well as content. The stream tests go through one sequence of calls in
 * which each step depends on the position and size left by the step before.
 */
#include "shell/com/DataObject.h"

#include <gtest/gtest.h>

#include "shell/com/GlobalMemory.h"

namespace Com {
namespace {

constexpr CLIPFORMAT kPrivate = 0xC200;

// Release returns the count that remains, so taking one reference and dropping it again reads the
// current count without changing it.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(GlobalMemory, ABlockIsZeroedAndAnEmptyBlockCannotBeLocked) {
  GlobalHolder block(GlobalAlloc(GMEM_MOVEABLE, 8));
  ASSERT_NE(block.Get(), nullptr);
  EXPECT_EQ(GlobalSize(block.Get()), 8u);
  EXPECT_EQ(GlobalBytes(block.Get()), std::vector<std::uint8_t>(8, 0));
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block.Get()));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(GlobalLock(block.Get()), bytes);  // locks nest; the bytes stay where they are
  // Two locks are held here. The first unlock leaves one, hence true; the second reaches zero,
  // hence false.
  EXPECT_TRUE(GlobalUnlock(block.Get()));
  EXPECT_FALSE(GlobalUnlock(block.Get()));
  EXPECT_FALSE(GlobalUnlock(block.Get()));  // not locked any more: stays at zero

  GlobalHolder empty(GlobalAlloc(GHND, 0));
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_EQ(GlobalSize(empty.Get()), 0u);
  // An empty block has a real handle but no bytes to point at, so a null from GlobalLock does not
  // by itself mean a bad handle.
  EXPECT_EQ(GlobalLock(empty.Get()), nullptr);
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, TextIsUtf16LeWithATerminatingZero) {
  // One wchar_t holds the whole character here. In the block it becomes the pair D83D DE00, low
  // byte first: 3D D8 00 DE.
  const std::wstring text = L"a" + std::wstring(1, static_cast<wchar_t>(0x1F600));
  GlobalHolder block(GlobalFromText(text));
  EXPECT_EQ(GlobalBytes(block.Get()), (std::vector<std::uint8_t>{'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(GlobalText(block.Get()), text);
  // Text stops at the first zero unit, and an odd last byte is no unit.
  GlobalHolder odd(GlobalFromBytes(std::vector<std::uint8_t>{'x', 0, 'y'}));
  EXPECT_EQ(GlobalText(odd.Get()), L"x");
  GlobalHolder early(GlobalFromBytes(std::vector<std::uint8_t>{'x', 0, 0, 0, 'y', 0}));
  EXPECT_EQ(GlobalText(early.Get()), L"x");
}

TEST(DataObjects, GetDataGivesACopyOfABlockThatTheCallerOwns) {
  ComRef<DataObject> object = DataObject::Create();
  ASSERT_EQ(SetFormatText(object.Get(), kPrivate, L"/Folder|fs1|/a/|x|"), S_OK);
  FORMATETC format{kPrivate, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM first;
  STGMEDIUM second;
  ASSERT_EQ(object->GetData(&format, &first), S_OK);
  ASSERT_EQ(object->GetData(&format, &second), S_OK);
  EXPECT_EQ(first.tymed, TYMED_HGLOBAL);
  // Two calls give two blocks, so releasing the first medium must leave the text of the second
  // readable.
  EXPECT_NE(first.hGlobal, second.hGlobal);
  EXPECT_EQ(GlobalText(first.hGlobal), L"/Folder|fs1|/a/|x|");
  ReleaseStgMedium(&first);
  EXPECT_EQ(first.hGlobal, nullptr);
  EXPECT_EQ(GlobalText(second.hGlobal), L"/Folder|fs1|/a/|x|");
  ReleaseStgMedium(&second);
}

TEST(DataObjects, QueryGetDataTellsWhatDoesNotMatch) {
  ComRef<DataObject> object = DataObject::Create();
  ASSERT_EQ(SetFormatBytes(object.Get(), kPrivate, {1, 2}), S_OK);
  struct Case {
    FORMATETC format;
    HRESULT expected;
  };
  // Each case departs from the stored format in one field, which shows which error belongs to
  // which field. The medium is a mask: one bit in common is enough, as in the second case.
  const Case cases[] = {
      {{kPrivate, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, S_OK},
      {{kPrivate, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM}, S_OK},
      {{kPrivate, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_TYMED},
      {{kPrivate, nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_LINDEX},
      {{kPrivate, nullptr, 4, -1, TYMED_HGLOBAL}, DV_E_DVASPECT},
      {{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(object->QueryGetData(&c.format), c.expected) << c.format.cfFormat << " " << c.format.tymed;
  }
  EXPECT_TRUE(OffersFormat(object.Get(), kPrivate));
  EXPECT_FALSE(OffersFormat(object.Get(), kPrivate, TYMED_ISTREAM));
  EXPECT_FALSE(OffersFormat(object.Get(), CF_HDROP));
}

TEST(DataObjects, SetDataReplacesTheSameFormatAndKeepsTheOrderOfFirstSetting) {
  ComRef<DataObject> object = DataObject::Create();
  ASSERT_EQ(SetFormatText(object.Get(), kPrivate, L"first"), S_OK);
  ASSERT_EQ(SetFormatText(object.Get(), CF_UNICODETEXT, L"text"), S_OK);
  // The new text takes the place of the old one, so kPrivate stays ahead of CF_UNICODETEXT in the
  // list below.
  ASSERT_EQ(SetFormatText(object.Get(), kPrivate, L"second"), S_OK);
  std::wstring text;
  ASSERT_TRUE(GetFormatText(object.Get(), kPrivate, &text));
  EXPECT_EQ(text, L"second");

  IEnumFORMATETC* list = nullptr;
  ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &list), S_OK);
  FORMATETC formats[3];
  ULONG fetched = 0;
  // Three are asked for and two exist. S_FALSE still comes with two filled entries, so the fetched
  // count tells how many are valid.
  EXPECT_EQ(list->Next(3, formats, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(formats[0].cfFormat, kPrivate);
  EXPECT_EQ(formats[1].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Skip(1), S_OK);
  IEnumFORMATETC* clone = nullptr;
  // The clone starts at the position of its source, here after the one skipped entry, and so gives
  // CF_UNICODETEXT first.
  ASSERT_EQ(list->Clone(&clone), S_OK);
  // The fetched count may be left out when a single entry is asked for.
  EXPECT_EQ(clone->Next(1, formats, nullptr), S_OK);
  EXPECT_EQ(formats[0].cfFormat, CF_UNICODETEXT);
  clone->Release();
  list->Release();
  EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &list), E_NOTIMPL);
}

TEST(DataObjects, AStoredStreamIsSharedAndReleasedWithTheObject) {
  // The count runs as follows: 1 on creation, 2 with the test's reference, 3 while the fetched
  // medium is held, 2 after its release, 1 when the object is gone, and 0 at the end.
  IStream* stream = CreateMemoryStream({'d', 'a', 't', 'a'});
  stream->AddRef();  // the test's own reference, to watch the count
  {
    ComRef<DataObject> object = DataObject::Create();
    FORMATETC format{kPrivate, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    STGMEDIUM medium;
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    ASSERT_EQ(object->SetData(&format, &medium, 1), S_OK);  // the object takes the first reference
    EXPECT_EQ(References(stream), 2u);
    STGMEDIUM got;
    ASSERT_EQ(object->GetData(&format, &got), S_OK);
    // Unlike a memory block, a stream is not copied. The same pointer comes back, so its holders
    // share one read position.
    EXPECT_EQ(got.pstm, stream);
    EXPECT_EQ(References(stream), 3u);
    ReleaseStgMedium(&got);
    std::vector<std::uint8_t> bytes;
    // The helper reads a stored stream as well as a stored block, so callers need not know which
    // medium holds the bytes.
    EXPECT_TRUE(GetFormatBytes(object.Get(), kPrivate, -1, &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'d', 'a', 't', 'a'}));
  }
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(DataObjects, AMediumThatIsNotGivenAwayIsCopied) {
  ComRef<DataObject> object = DataObject::Create();
  FORMATETC format{kPrivate, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = GlobalFromBytes(std::vector<std::uint8_t>{7, 7});
  // The last argument decides ownership: 0 leaves the medium with the caller, 1 hands it to the
  // object.
  ASSERT_EQ(object->SetData(&format, &medium, 0), S_OK);
  ReleaseStgMedium(&medium);  // still ours: the object kept a copy
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(GetFormatBytes(object.Get(), kPrivate, -1, &bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{7, 7}));
  medium.tymed = 32;  // TYMED_GDI: not a medium of this system
  // The format still names TYMED_HGLOBAL, so the refusal comes from the medium's own type.
  EXPECT_EQ(object->SetData(&format, &medium, 0), DV_E_TYMED);
}

TEST(MemoryStreams, ReadSeekWriteAndStatBehaveAsAFile) {
  ComRef<IStream> stream(CreateMemoryStream({'0', '1', '2', '3', '4'}));
  char buffer[8] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, 3, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "012");
  ASSERT_EQ(stream->Read(buffer, 8, &read), S_OK);  // fewer bytes only at the end
  EXPECT_EQ(std::string(buffer, read), "34");
  ASSERT_EQ(stream->Read(buffer, 8, &read), S_OK);
  // A read at the end succeeds with zero bytes. A reader must look at the count, not at the result
  // code, to find the end.
  EXPECT_EQ(read, 0u);
  std::uint64_t position = 99;
  EXPECT_EQ(stream->Seek(-2, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 3u);
  // From 3, four back would be -1. The refused seek leaves the position at 3, which the write
  // below relies on.
  EXPECT_EQ(stream->Seek(-4, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(0, 7, &position), STG_E_INVALIDFUNCTION);
  ULONG written = 0;
  // Writing at 3 replaces "34" and adds one byte, so 5 bytes become 6.
  ASSERT_EQ(stream->Write("xyz", 3, &written), S_OK);  // past the end: grows
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize, 6u);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  ComRef<IStream> clone;
  ASSERT_EQ(stream->Clone(clone.Put()), S_OK);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  std::vector<std::uint8_t> whole;
  // Reading starts at the current position, not at the beginning, so the seek to 0 is needed to
  // get all six bytes.
  ASSERT_TRUE(ReadWholeStream(stream.Get(), &whole));
  EXPECT_EQ(std::string(whole.begin(), whole.end()), "012xyz");
  ASSERT_TRUE(ReadWholeStream(clone.Get(), &whole));  // the clone kept its own position, at the end
  EXPECT_TRUE(whole.empty());
  EXPECT_EQ(stream->SetSize(2), S_OK);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize, 2u);
}

TEST(MemoryStreams, QueryInterfaceAnswersTheStreamChain) {
  ComRef<IStream> stream(CreateMemoryStream());
  void* asked = nullptr;
  for (const IID& iid : {IID_IStream, IID_ISequentialStream, IID_IUnknown}) {
    ASSERT_EQ(stream->QueryInterface(iid, &asked), S_OK);
    // Each successful query adds a reference. Without this release the count checked after the
    // loop would be 4 instead of 1.
    static_cast<IUnknown*>(static_cast<IStream*>(asked))->Release();
  }
  EXPECT_EQ(References(stream.Get()), 1u);
  EXPECT_EQ(stream->QueryInterface(IID_IDataObject, &asked), E_NOINTERFACE);
  // The pointer still held the last successful answer, so a null here shows that a refused query
  // clears it.
  EXPECT_EQ(asked, nullptr);
}

}  // namespace
}  // namespace Com
