/*
 * Implements a data object in memory whose entries hold either stored data or a provider called on
 * demand, together with a format enumerator, a memory stream and helpers for bytes and text.
 * SetData and Offer fill the entry list; GetData and QueryGetData both pick an entry through Find
 * and so judge a request by the same rules. Ownership runs through the media: a medium received
 * from GetData is ended with ReleaseStgMedium, and one given to SetData with the release flag
 * belongs to the object once the call succeeds.
 */
#include "shell/com/DataObject.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Com {

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) {
    return;
  }
  // An owner named in the medium comes first: a global block is then the owner's to free, and
  // freeing it here as well would free it twice.
  if (medium->pUnkForRelease != nullptr) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL) {
    GlobalFree(medium->hGlobal);
  } else if (medium->tymed == TYMED_ISTREAM && medium->pstm != nullptr) {
    medium->pstm->Release();
  }
  *medium = STGMEDIUM{};
}

// A global block is duplicated, while a stream is shared through one more reference, so both media
// see the same read position. The copy gets no pUnkForRelease and is released on its own terms. On
// failure it is left empty.
HRESULT CopyStgMedium(const STGMEDIUM& source, STGMEDIUM* copy) {
  *copy = STGMEDIUM{};
  if (source.tymed == TYMED_HGLOBAL) {
    HGLOBAL block = GlobalDuplicate(source.hGlobal);
    if (block == nullptr && source.hGlobal != nullptr) {
      return E_OUTOFMEMORY;
    }
    copy->tymed = TYMED_HGLOBAL;
    copy->hGlobal = block;
    return S_OK;
  }
  if (source.tymed == TYMED_ISTREAM && source.pstm != nullptr) {
    source.pstm->AddRef();
    copy->tymed = TYMED_ISTREAM;
    copy->pstm = source.pstm;
    return S_OK;
  }
  return DV_E_TYMED;
}

ComRef<DataObject> DataObject::Create() { return ComRef<DataObject>(new DataObject); }

DataObject::~DataObject() {
  for (Entry& entry : m_entries) {
    ReleaseStgMedium(&entry.medium);
  }
}

// Appends without looking for an entry of the same format. Find takes the first match, so an
// earlier entry that fits a request wins over a later one.
void DataObject::Offer(const FORMATETC& format, Provider provider) {
  m_entries.push_back({format, STGMEDIUM{}, std::move(provider)});
}

// Returns the first entry that fits in format, aspect, index and medium, in that order of testing.
// On failure the error tells how far the last entry with the requested cfFormat got: one that fits
// in all but the medium gives DV_E_TYMED, and with no such entry it stays DV_E_FORMATETC. The
// target device is not compared.
DataObject::Entry* DataObject::Find(const FORMATETC& format, HRESULT* error) {
  *error = DV_E_FORMATETC;
  for (Entry& entry : m_entries) {
    if (entry.format.cfFormat != format.cfFormat) {
      continue;
    }
    if (entry.format.dwAspect != format.dwAspect) {
      *error = DV_E_DVASPECT;
      continue;
    }
    // A provider offered with index -1 answers for every index; stored data must match its index
    // exactly.
    if (entry.format.lindex != format.lindex && !(entry.provider && entry.format.lindex == -1)) {
      *error = DV_E_LINDEX;
      continue;
    }
    if ((entry.format.tymed & format.tymed) == 0) {
      *error = DV_E_TYMED;
      continue;
    }
    return &entry;
  }
  return nullptr;
}

HRESULT DataObject::GetData(const FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) {
    return E_INVALIDARG;
  }
  *medium = STGMEDIUM{};
  HRESULT error = S_OK;
  Entry* entry = Find(*format, &error);
  if (entry == nullptr) {
    return error;
  }
  if (entry->provider) {
    // The provider is told the index really asked for and only the media both sides accept. An
    // entry offering HGLOBAL and ISTREAM, asked for HGLOBAL, passes on just HGLOBAL.
    FORMATETC asked = entry->format;
    asked.lindex = format->lindex;
    asked.tymed = entry->format.tymed & format->tymed;
    return entry->provider(asked, medium);
  }
  return CopyStgMedium(entry->medium, medium);
}

HRESULT DataObject::GetDataHere(const FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT DataObject::QueryGetData(const FORMATETC* format) {
  if (format == nullptr) {
    return E_INVALIDARG;
  }
  HRESULT error = S_OK;
  // Tells whether an entry fits without running its provider, so GetData can still fail
  // afterwards.
  return Find(*format, &error) != nullptr ? S_OK : error;
}

HRESULT DataObject::GetCanonicalFormatEtc(const FORMATETC* format, FORMATETC* canonical) {
  if (format == nullptr || canonical == nullptr) {
    return E_INVALIDARG;
  }
  *canonical = *format;
  canonical->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

// Both failures return before anything is taken over, so the caller still owns the medium then,
// even with the release flag set. SetFormatBytes depends on this when it cleans up.
HRESULT DataObject::SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (format == nullptr || medium == nullptr) {
    return E_INVALIDARG;
  }
  if (medium->tymed != TYMED_HGLOBAL && medium->tymed != TYMED_ISTREAM) {
    return DV_E_TYMED;
  }
  Entry entry{*format, STGMEDIUM{}, nullptr};
  // The entry records the medium really delivered, whatever set of media the caller's format
  // named.
  entry.format.tymed = medium->tymed;
  entry.format.ptd = nullptr;
  if (release) {
    entry.medium = *medium;
  } else if (HRESULT hr = CopyStgMedium(*medium, &entry.medium); Failed(hr)) {
    return hr;
  }
  // The medium is left out of the comparison, so a stream replaces a global block stored for the
  // same format, aspect and index. An entry made by Offer is replaced in the same way and loses
  // its provider.
  const auto same = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& other) {
    return other.format.cfFormat == format->cfFormat && other.format.dwAspect == format->dwAspect &&
           other.format.lindex == format->lindex;
  });
  if (same != m_entries.end()) {
    ReleaseStgMedium(&same->medium);
    *same = std::move(entry);
  } else {
    m_entries.push_back(std::move(entry));
  }
  return S_OK;
}

HRESULT DataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (formats == nullptr) {
    return E_POINTER;
  }
  *formats = nullptr;
  if (direction != DATADIR_GET) {
    return E_NOTIMPL;
  }
  // The enumerator gets a copy of the formats, so later changes to the object do not disturb a
  // walk in progress.
  std::vector<FORMATETC> list;
  for (const Entry& entry : m_entries) {
    list.push_back(entry.format);
  }
  *formats = CreateFormatEnumerator(std::move(list));
  return S_OK;
}

namespace {

class FormatEnumerator final : public ComClass<FormatEnumerator, IEnumFORMATETC> {
 public:
  FormatEnumerator(std::vector<FORMATETC> formats, std::size_t next) : m_formats(std::move(formats)), m_next(next) {}

  // S_FALSE marks a short answer, which may still hold formats: with three in the list, Next(2)
  // gives two and S_OK, and the following Next(2) gives one and S_FALSE. The fetched count may be
  // null only when at most one format is asked for.
  HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) override {
    if (formats == nullptr || (count > 1 && fetched == nullptr)) {
      return E_POINTER;
    }
    ULONG given = 0;
    while (given < count && m_next < m_formats.size()) {
      formats[given++] = m_formats[m_next++];
    }
    if (fetched != nullptr) {
      *fetched = given;
    }
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // The position stays at or below the size here and in Next, so this subtraction cannot wrap.
    // With two left, Skip(5) moves by two and answers S_FALSE.
    const std::size_t left = m_formats.size() - m_next;
    m_next += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFORMATETC** clone) override {
    if (clone == nullptr) {
      return E_POINTER;
    }
    *clone = new FormatEnumerator(m_formats, m_next);
    return S_OK;
  }

 private:
  std::vector<FORMATETC> m_formats;
  std::size_t m_next;
};

class MemoryStream final : public ComClass<MemoryStream, IStream> {
 public:
  MemoryStream(std::vector<std::uint8_t> bytes, std::uint64_t position)
      : m_bytes(std::move(bytes)), m_position(position) {}

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (buffer == nullptr && count > 0) {
      return STG_E_INVALIDPOINTER;
    }
    // Seek and SetSize can leave the position past the end; testing for that first keeps the
    // unsigned subtraction from wrapping. A short or empty read still answers S_OK, so a reader
    // recognises the end by a count of 0.
    const std::uint64_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    const ULONG given = static_cast<ULONG>(std::min<std::uint64_t>(count, left));
    if (given > 0) {
      std::memcpy(buffer, m_bytes.data() + m_position, given);
    }
    m_position += given;
    if (read != nullptr) {
      *read = given;
    }
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (buffer == nullptr && count > 0) {
      return STG_E_INVALIDPOINTER;
    }
    // Writing past the end fills the gap with zeros: with 4 bytes and position 6, writing 2 bytes
    // makes the size 8, and bytes 4 and 5 are zero.
    if (m_position + count > m_bytes.size()) {
      m_bytes.resize(m_position + count);
    }
    if (count > 0) {
      std::memcpy(m_bytes.data() + m_position, buffer, count);
    }
    m_position += count;
    if (written != nullptr) {
      *written = count;
    }
    return S_OK;
  }
  HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override {
    std::int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<std::int64_t>(m_bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Refuses a target before the start or beyond the signed range, and checks the upper bound by
    // subtraction so that the test itself cannot overflow. With 10 bytes, a move of -4 from the
    // end gives 6, while -11 fails and leaves the position as it was. A target past the end is
    // allowed and does not grow the stream.
    if ((move < 0 && base + move < 0) || (move > 0 && base > std::numeric_limits<std::int64_t>::max() - move)) {
      return STG_E_INVALIDFUNCTION;
    }
    m_position = static_cast<std::uint64_t>(base + move);
    if (newPosition != nullptr) {
      *newPosition = m_position;
    }
    return S_OK;
  }
  // The position is not moved, even when the stream becomes shorter than it. A size that cannot be
  // allocated is reported as a full medium instead of letting the exception out through the
  // interface.
  HRESULT SetSize(std::uint64_t size) override {
    try {
      m_bytes.resize(size);
    } catch (const std::exception&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) override {
    if (target == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    const std::uint64_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    // Limited to 0xFFFFFFFF because Write takes a 32-bit count; a longer rest needs further calls.
    // A count larger than what is left copies just the rest.
    const ULONG given = static_cast<ULONG>(std::min<std::uint64_t>({count, left, 0xFFFFFFFFu}));
    ULONG put = 0;
    const HRESULT hr = target->Write(m_bytes.data() + m_position, given, &put);
    m_position += given;
    if (read != nullptr) *read = given;
    if (written != nullptr) *written = put;
    return hr;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(std::uint64_t, std::uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(std::uint64_t, std::uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    *stat = STATSTG{};  // a memory stream has no name
    stat->type = STGTY_STREAM;
    stat->cbSize = m_bytes.size();
    return S_OK;
  }
  HRESULT Clone(IStream** clone) override {
    if (clone == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    *clone = new MemoryStream(m_bytes, m_position);
    return S_OK;
  }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint64_t m_position;
};

}  // namespace

IEnumFORMATETC* CreateFormatEnumerator(std::vector<FORMATETC> formats) {
  return new FormatEnumerator(std::move(formats), 0);
}

IStream* CreateMemoryStream(std::vector<std::uint8_t> bytes) { return new MemoryStream(std::move(bytes), 0); }

// Reads from the stream's current position, without rewinding, until a read delivers 0 bytes.
// 25000 bytes arrive as 10240, 10240 and 4520, followed by the empty read that ends the loop. On
// false, the output may hold the part read before the failure.
bool ReadWholeStream(IStream* stream, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  std::uint8_t chunk[10240];
  for (;;) {
    ULONG read = 0;
    if (Failed(stream->Read(chunk, sizeof chunk, &read))) {
      return false;
    }
    if (read == 0) {
      return true;
    }
    bytes->insert(bytes->end(), chunk, chunk + read);
  }
}

bool OffersFormat(IDataObject* object, CLIPFORMAT format, DWORD media) {
  FORMATETC asked{format, nullptr, DVASPECT_CONTENT, -1, media};
  // Compares with S_OK because a success code such as S_FALSE would not mean that the format is
  // offered. One matching medium out of those in media is enough for a DataObject.
  return object != nullptr && object->QueryGetData(&asked) == S_OK;
}

bool GetFormatBytes(IDataObject* object, CLIPFORMAT format, std::int32_t index, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  if (object == nullptr) {
    return false;
  }
  // Accepts either medium, so the caller need not know how the object stores the format. An empty
  // but existing block counts as read and gives true with no bytes.
  FORMATETC asked{format, nullptr, DVASPECT_CONTENT, index, TYMED_HGLOBAL | TYMED_ISTREAM};
  STGMEDIUM medium;
  if (Failed(object->GetData(&asked, &medium))) {
    return false;
  }
  bool read = false;
  if (medium.tymed == TYMED_HGLOBAL) {
    *bytes = GlobalBytes(medium.hGlobal);
    read = medium.hGlobal != nullptr;
  } else if (medium.tymed == TYMED_ISTREAM && medium.pstm != nullptr) {
    read = ReadWholeStream(medium.pstm, bytes);
  }
  ReleaseStgMedium(&medium);
  return read;
}

HRESULT SetFormatBytes(IDataObject* object, CLIPFORMAT format, const std::vector<std::uint8_t>& bytes) {
  if (object == nullptr) {
    return E_POINTER;
  }
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = GlobalFromBytes(bytes);
  if (medium.hGlobal == nullptr) {
    return E_OUTOFMEMORY;
  }
  FORMATETC stored{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  // The release flag hands the block over on success; after a failure it is still owned here and
  // has to be released.
  const HRESULT hr = object->SetData(&stored, &medium, 1);
  if (Failed(hr)) {
    ReleaseStgMedium(&medium);
  }
  return hr;
}

bool GetFormatText(IDataObject* object, CLIPFORMAT format, std::wstring* text) {
  text->clear();
  std::vector<std::uint8_t> bytes;
  if (!GetFormatBytes(object, format, -1, &bytes)) {
    return false;
  }
  // The bytes go back into a global block because GlobalText, which extracts the text, works on
  // one.
  GlobalHolder block(GlobalFromBytes(bytes));
  *text = GlobalText(block.Get());
  return true;
}

HRESULT SetFormatText(IDataObject* object, CLIPFORMAT format, const std::wstring& text) {
  GlobalHolder block(GlobalFromText(text));
  return SetFormatBytes(object, format, GlobalBytes(block.Get()));
}

}  // namespace Com
