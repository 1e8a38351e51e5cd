#pragma once
// The shapes of data transfer between the shell and its libraries: clipboard formats, FORMATETC and
// STGMEDIUM, and the interfaces IStream (with ISequentialStream), IDataObject and IEnumFORMATETC.
//
// Media are global memory (TYMED_HGLOBAL, GlobalMemory.h) or streams (TYMED_ISTREAM). Whoever receives a
// medium from GetData owns it and gives it back with ReleaseStgMedium.

#include <cstdint>

#include "shell/com/GlobalMemory.h"
#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/Unknown.h"

namespace Com {

using CLIPFORMAT = std::uint16_t;

// Standard clipboard formats (numbers of the shell); registered formats are 0xC000 to 0xFFFF.
inline constexpr CLIPFORMAT CF_TEXT = 1;
inline constexpr CLIPFORMAT CF_UNICODETEXT = 13;
inline constexpr CLIPFORMAT CF_HDROP = 15;

// Names of the shell's registered formats.
inline constexpr wchar_t CFSTR_FILEDESCRIPTORW[] = L"FileGroupDescriptorW";
inline constexpr wchar_t CFSTR_FILECONTENTS[] = L"FileContents";
inline constexpr wchar_t CFSTR_PREFERREDDROPEFFECT[] = L"Preferred DropEffect";
inline constexpr wchar_t CFSTR_PERFORMEDDROPEFFECT[] = L"Performed DropEffect";
inline constexpr wchar_t CFSTR_PASTESUCCEEDED[] = L"Paste Succeeded";

inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_ISTREAM = 4;

inline constexpr DWORD DVASPECT_CONTENT = 1;

inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

inline constexpr HRESULT DV_E_FORMATETC = MakeHresult(0x80040064);
inline constexpr HRESULT DV_E_LINDEX = MakeHresult(0x80040068);
inline constexpr HRESULT DV_E_TYMED = MakeHresult(0x80040069);
inline constexpr HRESULT DV_E_DVASPECT = MakeHresult(0x8004006B);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHresult(0x80040003);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = MakeHresult(0x00040130);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);
inline constexpr HRESULT CLIPBRD_E_CANT_OPEN = MakeHresult(0x800401D0);

struct DVTARGETDEVICE;  // never used: data is always for the screen

struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  DVTARGETDEVICE* ptd = nullptr;
  DWORD dwAspect = DVASPECT_CONTENT;
  std::int32_t lindex = -1;  // -1: the whole data; an index for per-item formats ("FileContents")
  DWORD tymed = TYMED_HGLOBAL;
};

struct IStream;

struct STGMEDIUM {
  DWORD tymed = TYMED_NULL;
  HGLOBAL hGlobal = nullptr;           // TYMED_HGLOBAL
  IStream* pstm = nullptr;             // TYMED_ISTREAM
  IUnknown* pUnkForRelease = nullptr;  // when set, releasing the medium releases this instead of freeing it
};

// Frees the medium's memory or releases its stream (or releases pUnkForRelease instead), and clears it.
void ReleaseStgMedium(STGMEDIUM* medium);
// A copy of `source` that the caller owns: a new block with the same bytes, or the same stream with one
// more reference. E_OUTOFMEMORY when the block cannot be copied, DV_E_TYMED for another medium.
HRESULT CopyStgMedium(const STGMEDIUM& source, STGMEDIUM* copy);

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGTY_STREAM = 2;

struct STATSTG {
  wchar_t* pwcsName = nullptr;
  DWORD type = 0;
  std::uint64_t cbSize = 0;
  std::uint64_t mtime = 0;  // FILETIME: 100 ns since 1601
  std::uint64_t ctime = 0;
  std::uint64_t atime = 0;
  DWORD grfMode = 0;
  DWORD grfLocksSupported = 0;
  CLSID clsid{};
  DWORD grfStateBits = 0;
  DWORD reserved = 0;
};

inline constexpr IID IID_ISequentialStream = GuidLiteral("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr IID IID_IStream = GuidLiteral("{0000000C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDataObject = GuidLiteral("{0000010E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumFORMATETC = GuidLiteral("{00000103-0000-0000-C000-000000000046}");

struct ISequentialStream : IUnknown {
  static constexpr IID kIid = IID_ISequentialStream;
  using Base = IUnknown;
  // Up to `count` bytes into `buffer`; `read` (may be null) gets the number. Fewer bytes only at the end.
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  static constexpr IID kIid = IID_IStream;
  using Base = ISequentialStream;
  virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flag) = 0;
  virtual HRESULT Clone(IStream** clone) = 0;

 protected:
  ~IStream() = default;
};

struct IEnumFORMATETC : IUnknown {
  static constexpr IID kIid = IID_IEnumFORMATETC;
  using Base = IUnknown;
  // Up to `count` formats; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** clone) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};

struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
  static constexpr IID kIid = IID_IDataObject;
  using Base = IUnknown;
  // The data of `format` in a medium the caller owns.
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
  // S_OK when GetData of `format` would give data.
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* format, FORMATETC* canonical) = 0;
  // Stores data; with `release` the object takes the medium, otherwise it keeps a copy.
  virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT DAdvise(const FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;

 protected:
  ~IDataObject() = default;
};

}  // namespace Com
