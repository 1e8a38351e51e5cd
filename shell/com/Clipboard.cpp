/*
 * Keeps a clipboard in process memory: a table of format names, a list of plain global blocks, and
 * at most one OLE data object whose formats are rendered on request. The methods of
 * ProcessClipboard lock one mutex around this shared state, and the free functions at the end
 * forward to the clipboard of the process's site. Writing plain data takes Open, Empty, SetData
 * and Close on one thread. GetData, Empty and SetDataObject let go of the mutex before they render
 * from or release the data object, since that runs code which may call back in here.
 */
#include "shell/com/Clipboard.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <thread>

#include "shell/com/DataObject.h"
#include "shell/com/ShellSite.h"

namespace Com {

namespace {

// A name's number is this base plus its index in the names table: the third name registered gets
// 0xC000 + 2 = 0xC002. Names are appended and not removed or reordered, so a number once given out
// keeps its meaning.
constexpr CLIPFORMAT kFirstRegisteredFormat = 0xC000;

// Folds A to Z by adding 32 (65 becomes 97), with no locale involved. The sizes are compared first
// because std::equal reads b for as many characters as a has.
bool SameName(const std::wstring& a, const std::wstring& b) {
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

}  // namespace

// The functions in here do not lock. The public methods hold the mutex when they call them, and it
// is not recursive, so locking again would deadlock.
struct ProcessClipboard::State {
  std::mutex mutex;
  // Guarded by mutex:
  std::vector<std::wstring> names;  // registered formats, from 0xC000
  std::thread::id opener;           // the thread that has it open; none when closed
  struct Plain {
    CLIPFORMAT format;
    GlobalHolder block;
  };
  std::vector<Plain> plain;       // set with SetClipboardData, in order
  std::vector<Plain> rendered;    // the data object's formats rendered by GetClipboardData
  IDataObject* object = nullptr;  // OleSetClipboard's object, one reference held

  CLIPFORMAT Register(const std::wstring& name) {
    if (name.empty()) {
      return 0;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (SameName(names[i], name)) {
        return static_cast<CLIPFORMAT>(kFirstRegisteredFormat + i);
      }
    }
    // Formats have 16 bits, so the numbers end at 0xFFFF: 0x10000 - 0xC000 leaves room for 16384
    // names. One more would need 0x10000, which does not fit.
    if (names.size() >= 0x10000u - kFirstRegisteredFormat) {
      return 0;
    }
    names.push_back(name);
    return static_cast<CLIPFORMAT>(kFirstRegisteredFormat + names.size() - 1);
  }
  // A closed clipboard holds the default id, which belongs to no running thread, so this is false
  // then.
  bool OpenHere() const { return opener == std::this_thread::get_id(); }
  // Leaves the names and the opener alone: emptying neither unregisters formats nor closes the
  // clipboard. Empty and SetDataObject take the object out before calling this, so that its
  // release does not happen under their lock.
  void Clear() {
    plain.clear();
    rendered.clear();
    if (object != nullptr) {
      object->Release();
      object = nullptr;
    }
  }
  std::vector<CLIPFORMAT> List() {
    std::vector<CLIPFORMAT> formats;
    for (const Plain& entry : plain) {
      formats.push_back(entry.format);
    }
    if (object != nullptr) {
      IEnumFORMATETC* list = nullptr;
      if (Succeeded(object->EnumFormatEtc(DATADIR_GET, &list)) && list != nullptr) {
        FORMATETC format;
        ULONG fetched = 0;
        while (list->Next(1, &format, &fetched) == S_OK && fetched == 1) {
          // A repeated number would trap EnumClipboardFormats, which finds its place by value: in
          // 13, 15, 13 the format after 13 is 15 and after 15 is 13 again, without end.
          if (std::find(formats.begin(), formats.end(), format.cfFormat) == formats.end()) {
            formats.push_back(format.cfFormat);
          }
        }
        list->Release();
      }
      // Calls Register and not RegisterFormat because the mutex is already held. A listing can
      // therefore add the marker's name to the table.
      formats.push_back(Register(kDataObjectMarkerFormat));
    }
    return formats;
  }
};

ProcessClipboard::ProcessClipboard() : m_state(new State) {}

ProcessClipboard::~ProcessClipboard() {
  m_state->Clear();
  delete m_state;
}

CLIPFORMAT ProcessClipboard::RegisterFormat(const std::wstring& name) {
  std::lock_guard lock(m_state->mutex);
  return m_state->Register(name);
}

bool ProcessClipboard::FormatName(CLIPFORMAT format, std::wstring* name) {
  std::lock_guard lock(m_state->mutex);
  if (format < kFirstRegisteredFormat ||
      static_cast<std::size_t>(format - kFirstRegisteredFormat) >= m_state->names.size()) {
    return false;
  }
  *name = m_state->names[format - kFirstRegisteredFormat];
  return true;
}

bool ProcessClipboard::Open() {
  std::lock_guard lock(m_state->mutex);
  // Opening again on the same thread succeeds but is not counted, so a single Close ends it
  // however often Open was called.
  if (m_state->opener != std::thread::id() && !m_state->OpenHere()) {
    return false;
  }
  m_state->opener = std::this_thread::get_id();
  return true;
}

bool ProcessClipboard::Close() {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->OpenHere()) {
    return false;
  }
  m_state->opener = std::thread::id();
  return true;
}

bool ProcessClipboard::Empty() {
  IDataObject* released = nullptr;
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->OpenHere()) {
      return false;
    }
    released = std::exchange(m_state->object, nullptr);
    m_state->Clear();
  }
  if (released != nullptr) {
    released->Release();  // outside the lock: the object's destructor may use the clipboard
  }
  return true;
}

// On false the block stays the caller's; on true a GlobalHolder has taken it. Format 0 is refused
// because EnumClipboardFormats uses 0 for both the start and the end of the list. Setting a format
// again replaces its block but keeps its place in the order.
bool ProcessClipboard::SetData(CLIPFORMAT format, HGLOBAL block) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->OpenHere() || format == 0) {
    return false;
  }
  auto& plain = m_state->plain;
  const auto same = std::find_if(plain.begin(), plain.end(), [&](const State::Plain& p) { return p.format == format; });
  if (same != plain.end()) {
    same->block = GlobalHolder(block);
  } else {
    plain.push_back({format, GlobalHolder(block)});
  }
  return true;
}

// Searches the plain blocks, then the earlier renderings, and asks the data object last. A plain
// block thus hides the object's data of the same format, and a format already rendered gives the
// same handle again without another call to the provider.
HGLOBAL ProcessClipboard::GetData(CLIPFORMAT format) {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->OpenHere()) {
    return nullptr;
  }
  for (auto* list : {&m_state->plain, &m_state->rendered}) {
    for (const State::Plain& entry : *list) {
      if (entry.format == format) {
        return entry.block.Get();
      }
    }
  }
  if (m_state->object == nullptr) {
    return nullptr;
  }
  IDataObject* object = m_state->object;
  // This reference keeps the object alive while the mutex is free. It also keeps the address from
  // being reused, so the pointer comparison after relocking really tells whether the same object
  // is still on the clipboard.
  object->AddRef();
  lock.unlock();  // the object's provider may be slow, or use the clipboard
  FORMATETC asked{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium;
  HGLOBAL block = nullptr;
  if (Succeeded(object->GetData(&asked, &medium))) {
    if (medium.tymed == TYMED_HGLOBAL) {
      // The medium is released right after this, so the clipboard needs a block of its own to
      // keep.
      block = GlobalDuplicate(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
  }
  lock.lock();
  if (block != nullptr && m_state->object == object && m_state->OpenHere()) {
    m_state->rendered.push_back({format, GlobalHolder(block)});
  } else {
    GlobalFree(block);  // emptied or replaced meanwhile: the rendering belongs to nobody
    block = nullptr;
  }
  lock.unlock();
  object->Release();  // outside the lock: the last release runs the object's destructor
  return block;
}

std::vector<CLIPFORMAT> ProcessClipboard::Formats() {
  std::lock_guard lock(m_state->mutex);
  return m_state->List();
}

HRESULT ProcessClipboard::SetDataObject(IDataObject* object) {
  IDataObject* released = nullptr;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->opener != std::thread::id() && !m_state->OpenHere()) {
      return CLIPBRD_E_CANT_OPEN;
    }
    released = std::exchange(m_state->object, nullptr);
    m_state->Clear();
    if (object != nullptr) {
      // The new reference is taken before the old object is released below. Putting the current
      // object back therefore works even when the clipboard held its last reference.
      object->AddRef();
      m_state->object = object;
    }
  }
  if (released != nullptr) {
    released->Release();
  }
  return S_OK;
}

// Does not need the clipboard open. The caller receives one reference, either to the object itself
// or to a new DataObject filled with copies of the plain blocks; later changes to the clipboard do
// not reach those copies. If copying a block fails, the output stays null and the partly filled
// object is released by its ComRef.
HRESULT ProcessClipboard::GetDataObject(IDataObject** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  std::lock_guard lock(m_state->mutex);
  if (m_state->object != nullptr) {
    m_state->object->AddRef();
    *object = m_state->object;
    return S_OK;
  }
  ComRef<DataObject> copy = DataObject::Create();
  for (const State::Plain& entry : m_state->plain) {
    if (HRESULT hr = SetFormatBytes(copy.Get(), entry.format, GlobalBytes(entry.block.Get())); Failed(hr)) {
      return hr;
    }
  }
  *object = copy.Detach();
  return S_OK;
}

bool ProcessClipboard::IsCurrentDataObject(IDataObject* object) {
  std::lock_guard lock(m_state->mutex);
  // Without the null test, a null argument would match a clipboard that has no object.
  return object != nullptr && m_state->object == object;
}

CLIPFORMAT RegisterClipboardFormatW(const wchar_t* name) {
  return name == nullptr ? 0 : Site().Clipboard().RegisterFormat(name);
}

int GetClipboardFormatNameW(CLIPFORMAT format, wchar_t* buffer, int size) {
  std::wstring name;
  if (buffer == nullptr || size <= 0 || !Site().Clipboard().FormatName(format, &name)) {
    return 0;
  }
  // One place is kept for the zero: with size 5, "DataObject" is cut to "Data" and 4 is returned.
  const std::size_t copied = std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
  std::wmemcpy(buffer, name.data(), copied);
  buffer[copied] = L'\0';
  return static_cast<int>(copied);
}

bool OpenClipboard(const void*) { return Site().Clipboard().Open(); }
bool CloseClipboard() { return Site().Clipboard().Close(); }
bool EmptyClipboard() { return Site().Clipboard().Empty(); }
bool SetClipboardData(CLIPFORMAT format, HGLOBAL block) { return Site().Clipboard().SetData(format, block); }
HGLOBAL GetClipboardData(CLIPFORMAT format) { return Site().Clipboard().GetData(format); }
int CountClipboardFormats() { return static_cast<int>(Site().Clipboard().Formats().size()); }

// Takes a fresh list on each call, so the position is carried by the format number alone. A format
// that is no longer listed ends the walk with 0, just as the last one does.
CLIPFORMAT EnumClipboardFormats(CLIPFORMAT format) {
  const std::vector<CLIPFORMAT> formats = Site().Clipboard().Formats();
  auto next = formats.begin();
  if (format != 0) {
    next = std::find(formats.begin(), formats.end(), format);
    if (next != formats.end()) {
      ++next;
    }
  }
  return next == formats.end() ? 0 : *next;
}

bool IsClipboardFormatAvailable(CLIPFORMAT format) {
  const std::vector<CLIPFORMAT> formats = Site().Clipboard().Formats();
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

HRESULT OleSetClipboard(IDataObject* object) { return Site().Clipboard().SetDataObject(object); }
HRESULT OleGetClipboard(IDataObject** object) { return Site().Clipboard().GetDataObject(object); }
HRESULT OleIsCurrentClipboard(IDataObject* object) {
  return Site().Clipboard().IsCurrentDataObject(object) ? S_OK : S_FALSE;
}

}  // namespace Com
