#pragma once
// A data object the libraries fill and the shell reads (drag and drop, the clipboard), and a stream over
// bytes in memory.
//
// DataObject keeps its data as a list of entries in the order they were set. An entry is either a stored
// medium (SetData) or a provider that makes a fresh medium on every GetData (Offer), which is how virtual
// files hand out one new content stream per request. GetData of a stored block gives a copy the caller owns;
// of a stored stream, the same stream with one more reference (readers share its position).
//
// Threads: one thread at a time (the shell's thread of the transfer).

#include <functional>
#include <string>
#include <vector>

#include "shell/com/ComRef.h"
#include "shell/com/DataTransfer.h"

namespace Com {

class DataObject final : public ComClass<DataObject, IDataObject> {
 public:
  // Makes a medium for `format` (its lindex as asked); fails with a failure code when it cannot.
  using Provider = std::function<HRESULT(const FORMATETC& format, STGMEDIUM* medium)>;

  // A new, empty object with one reference for the caller.
  static ComRef<DataObject> Create();

  // Offers `format` (matched by format, aspect, media and index; index -1 answers every index) through
  // `provider`.
  void Offer(const FORMATETC& format, Provider provider);

  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(const FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(const FORMATETC* format, FORMATETC* canonical) override;
  // Replaces an entry of the same format, aspect and index.
  HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  // DATADIR_GET: the entries' formats in the order they were set; DATADIR_SET: E_NOTIMPL.
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT DAdvise(const FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  ~DataObject() override;

 private:
  struct Entry {
    FORMATETC format;
    STGMEDIUM medium;  // owned; unused with a provider
    Provider provider;
  };
  // The entry that answers `format`, or null with `*error` telling why.
  Entry* Find(const FORMATETC& format, HRESULT* error);

  std::vector<Entry> m_entries;
};

// A list of formats as IEnumFORMATETC (a new object with one reference).
IEnumFORMATETC* CreateFormatEnumerator(std::vector<FORMATETC> formats);

// A stream over bytes in memory: read, write, seek, set size, stat (size and STGTY_STREAM), clone (the
// same bytes at the same position). A new object with one reference.
IStream* CreateMemoryStream(std::vector<std::uint8_t> bytes = {});
// Everything from the stream's position to its end; false when a read fails.
bool ReadWholeStream(IStream* stream, std::vector<std::uint8_t>* bytes);

// What a library asks of a data object, in one call each.
// Whether the object answers QueryGetData for `format` (DVASPECT_CONTENT, index -1) in any of `media`.
bool OffersFormat(IDataObject* object, CLIPFORMAT format, DWORD media = TYMED_HGLOBAL | TYMED_ISTREAM);
// The bytes of `format` at `index` as global memory (or read from a stream when the object offers one);
// false when it has none.
bool GetFormatBytes(IDataObject* object, CLIPFORMAT format, std::int32_t index, std::vector<std::uint8_t>* bytes);
// Stores `bytes` as global memory under `format`.
HRESULT SetFormatBytes(IDataObject* object, CLIPFORMAT format, const std::vector<std::uint8_t>& bytes);
// Text as global memory (UTF-16LE with a terminating zero).
bool GetFormatText(IDataObject* object, CLIPFORMAT format, std::wstring* text);
HRESULT SetFormatText(IDataObject* object, CLIPFORMAT format, const std::wstring& text);

}  // namespace Com
