/*
 * Gives the shell COM objects that work on a folder or one of its items: a walk over prepared ids,
 * icon and tip lookups, and the view with its selection. The Create functions at the end are the
 * way in; each puts a new object behind the interface asked for. The view pulls children from the
 * folder with EnumChildren, keeps items and ids side by side, and pushes selection changes back
 * through SetSelection and OnSelectionChanged. It has to be opened before a file dialog can be
 * confirmed in it, and closing undoes what opening registered with the folder. Locks guard the
 * enumerator's position and the view's state.
 */
#include "shell/nsekit/FolderObjects.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "shell/com/WindowRegistry.h"
#include "shell/nsekit/Folder.h"

namespace NSEKit {

namespace {

using Detail::Shielded;

// A cursor over a list fixed at construction: children that appear or vanish later do not show
// until the folder is enumerated again.
class CNSEEnumIDList final : public Com::ComClass<CNSEEnumIDList, Com::IEnumIDList> {
 public:
  explicit CNSEEnumIDList(std::vector<Com::ItemIdList> items) : m_items(std::move(items)) {}

  // S_OK means exactly `count` ids came back, S_FALSE fewer. With 5 ids, Next(3) gives 3 and S_OK,
  // the following Next(3) gives the last 2 and S_FALSE. A count of 0 gives an empty list and S_OK.
  Com::HRESULT Next(Com::ULONG count, std::vector<Com::ItemIdList>* items) override {
    return Shielded([&] {
      if (items == nullptr) {
        return Com::E_POINTER;
      }
      items->clear();
      std::lock_guard lock(m_lock);
      while (items->size() < count && m_next < m_items.size()) {
        items->push_back(m_items[m_next++]);
      }
      return items->size() == count ? Com::S_OK : Com::S_FALSE;
    });
  }
  Com::HRESULT Skip(Com::ULONG count) override {
    std::lock_guard lock(m_lock);
    // m_next does not pass m_items.size(), so the subtraction cannot wrap. With 2 ids left,
    // Skip(4) moves by 2 to the end and answers S_FALSE.
    const std::size_t skipped = std::min<std::size_t>(count, m_items.size() - m_next);
    m_next += skipped;
    return skipped == count ? Com::S_OK : Com::S_FALSE;
  }
  Com::HRESULT Reset() override {
    std::lock_guard lock(m_lock);
    m_next = 0;
    return Com::S_OK;
  }

 private:
  const std::vector<Com::ItemIdList> m_items;
  std::mutex m_lock;
  std::size_t m_next = 0;  // guarded by m_lock
};

// Holds no icon state of its own: both methods ask the item afresh, so Extract does not depend on
// an earlier GetIconLocation. The reference keeps the item alive as long as the shell holds the
// extractor.
class CNSEIconExtractor final : public Com::ComClass<CNSEIconExtractor, Com::IExtractIconW> {
 public:
  explicit CNSEIconExtractor(ItemRef item) : m_item(std::move(item)) {}

  Com::HRESULT GetIconLocation(Com::UINT, std::wstring* location, int* index, Com::UINT* outFlags) override {
    return Shielded([&] {
      if (location == nullptr || index == nullptr || outFlags == nullptr) {
        return Com::E_POINTER;
      }
      const IconLocation where = m_item->GetIconLocation();
      // An item without an icon leaves the three outputs untouched; the caller has to go by
      // S_FALSE.
      if (where.kind == IconLocation::Kind::None) {
        return Com::S_FALSE;
      }
      *location = where.text;
      *index = where.index;
      // A key names icons only the item can give; the shell asks the item again rather than cache them.
      *outFlags = where.kind == IconLocation::Kind::Key ? Com::GIL_NOTFILENAME | Com::GIL_DONTCACHE : 0;
      return Com::S_OK;
    });
  }
  Com::HRESULT Extract(const std::wstring&, Com::UINT, Com::IconHandle* large, Com::IconHandle* small,
                       Com::UINT sizes) override {
    return Shielded([&] {
      if (large == nullptr || small == nullptr) {
        return Com::E_POINTER;
      }
      // Just a Key icon is drawn by the item. For a location in a file, S_FALSE tells the shell to
      // extract the icon itself from what GetIconLocation named.
      if (m_item->GetIconLocation().kind != IconLocation::Kind::Key) {
        return Com::S_FALSE;
      }
      // Both sizes are packed into one value, the large one in the low word and the small one in
      // the high word: 0x00100020 asks for 32 and 16 pixels.
      const int largeSize = static_cast<int>(sizes & 0xFFFF);
      const int smallSize = static_cast<int>(sizes >> 16);
      return m_item->ExtractIcon(largeSize, smallSize, large, small) ? Com::S_OK : Com::S_FALSE;
    });
  }

 private:
  const ItemRef m_item;
};

class CNSEInfoTip final : public Com::ComClass<CNSEInfoTip, Com::IQueryInfo> {
 public:
  explicit CNSEInfoTip(ItemRef item) : m_item(std::move(item)) {}

  Com::HRESULT GetInfoTip(Com::DWORD, std::wstring* tip) override {
    return Shielded([&] {
      if (tip == nullptr) {
        return Com::E_POINTER;
      }
      // Cleared first, so that the item does not start from text the caller left in the string.
      tip->clear();
      return m_item->GetInfoTip(tip) ? Com::S_OK : Com::E_FAIL;
    });
  }

 private:
  const ItemRef m_item;
};

}  // namespace

// The view of a folder: the items listed at its creation and each refresh, and its selection.
class CNSEView final : public Com::ComClass<CNSEView, Com::IShellView> {
 public:
  CNSEView(FolderRef folder, const void* owner) : m_folder(std::move(folder)), m_owner(owner) {}
  // Closes a view that was released while still open, so the folder's count of dialog views and
  // its selection do not outlast it. After an explicit close this call finds m_open false and does
  // nothing.
  ~CNSEView() override { DestroyViewWindow(); }

  Com::HRESULT CreateViewWindow(const void* parentWindow) override {
    return Shielded([&] {
      // Found out before the lock is taken, as it walks the windows of the process.
      const bool inDialog = LiesInDialog(parentWindow);
      {
        std::lock_guard lock(m_lock);
        // A view is open once at a time: a second call is refused until DestroyViewWindow has run.
        if (m_open) {
          return Com::E_UNEXPECTED;
        }
        m_open = true;
        m_inDialog = inDialog;
      }
      // Counted before OnViewCreated and the first listing, so that the folder's code can already
      // tell from IsInFileDialog where it is shown.
      if (inDialog) {
        m_folder->AddFileDialogView(1);
      }
      m_folder->OnViewCreated();
      // A failed listing becomes the answer here, yet the view stays open and still has to be
      // closed.
      return Refresh();
    });
  }

  Com::HRESULT DestroyViewWindow() override {
    return Shielded([&] {
      {
        std::lock_guard lock(m_lock);
        // Tested and reset under one lock, so of two closes at the same time one runs the folder's
        // hooks and the other answers S_FALSE.
        if (!m_open) {
          return Com::S_FALSE;
        }
        m_open = false;
        m_shown.Clear();
        m_selected.clear();
        // The exchange takes back exactly the one count that CreateViewWindow added, and nothing
        // for a view outside a dialog.
        if (std::exchange(m_inDialog, false)) {
          m_folder->AddFileDialogView(-1);
        }
      }
      // Emptied before the hook, outside the view's lock. OnSelectionChanged is not called for a
      // close.
      m_folder->SetSelection({});
      m_folder->OnViewDestroyed();
      return Com::S_OK;
    });
  }

  Com::HRESULT Refresh() override {
    return Shielded([&] {
      CNSEItemList listed(*m_folder);
      // The folder's code runs without m_lock, since listing may take long or call back into the
      // view. After a failure, the items listed up to then are still shown and E_FAIL is answered.
      const bool ok = m_folder->EnumChildren(Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS, listed, m_owner);
      std::vector<Com::ItemIdList> ids;
      for (const ItemRef& item : listed.Items()) {
        ids.push_back(item->GetItemId());
      }
      bool selectionChanged = false;
      {
        std::lock_guard lock(m_lock);
        m_shown = std::move(listed);
        m_ids = std::move(ids);
        // What is no longer listed is no longer selected.
        const std::size_t before = m_selected.size();
        // Needs the new m_ids in place, as IndexOf searches them. With B and C selected and a new
        // listing of A and C, IndexOf(B) is 2, the size, so B is dropped and C stays.
        std::erase_if(m_selected, [this](const Com::ItemIdList& id) { return IndexOf(id) == m_ids.size(); });
        selectionChanged = m_selected.size() != before;
      }
      // ReportSelection takes m_lock itself, and the mutex is not recursive, so the block above
      // has to end first. When nothing was dropped, the folder keeps the selection last reported
      // to it.
      if (selectionChanged) {
        ReportSelection();
      }
      return ok ? Com::S_OK : Com::E_FAIL;
    });
  }

  Com::HRESULT GetItems(std::vector<Com::ItemIdList>* items) override {
    if (items == nullptr) {
      return Com::E_POINTER;
    }
    std::lock_guard lock(m_lock);
    *items = m_ids;
    return Com::S_OK;
  }

  // Without SVSI_SELECT the item is deselected. An empty id selects nothing, but with
  // SVSI_DESELECTOTHERS it clears the selection, as no selected id equals it. With A and B
  // selected, selecting C with SVSI_DESELECTOTHERS leaves C alone. The folder is told after each
  // accepted call, even when nothing changed.
  Com::HRESULT SelectItem(const Com::ItemIdList& item, Com::UINT flags) override {
    return Shielded([&] {
      {
        std::lock_guard lock(m_lock);
        if (!item.IsEmpty() && IndexOf(item) == m_ids.size()) {
          return Com::E_INVALIDARG;
        }
        if ((flags & Com::SVSI_DESELECTOTHERS) != 0) {
          std::erase_if(m_selected, [&item](const Com::ItemIdList& id) { return !(id == item); });
        }
        // Keeps an id from being listed twice; one selected again keeps its place in the order.
        const bool selected = std::find(m_selected.begin(), m_selected.end(), item) != m_selected.end();
        if (!item.IsEmpty() && (flags & Com::SVSI_SELECT) != 0 && !selected) {
          m_selected.push_back(item);
        } else if (!item.IsEmpty() && (flags & Com::SVSI_SELECT) == 0) {
          std::erase(m_selected, item);
        }
      }
      ReportSelection();
      return Com::S_OK;
    });
  }

  Com::HRESULT GetSelection(std::vector<Com::ItemIdList>* items) override {
    if (items == nullptr) {
      return Com::E_POINTER;
    }
    std::lock_guard lock(m_lock);
    *items = m_selected;
    return Com::S_OK;
  }

  // Meant for an open view inside a dialog; elsewhere the answer is E_UNEXPECTED. S_FALSE with an
  // empty path means the folder had no file for the name.
  Com::HRESULT ConfirmFileDialog(Com::UINT kind, const std::wstring& typedName, std::wstring* localPath) override {
    if (localPath == nullptr) {
      return Com::E_POINTER;
    }
    localPath->clear();
    return Shielded([&] {
      {
        std::lock_guard lock(m_lock);
        if (!m_open || !m_inDialog) {
          return Com::E_UNEXPECTED;
        }
      }
      // Without the lock: the folder fetches the file, which takes the download's time.
      *localPath = m_folder->OnFileDialogSelection(typedName, kind);
      return localPath->empty() ? Com::S_FALSE : Com::S_OK;
    });
  }

 private:
  // Whether `window` is a window of the process that lies in a dialog (or is one): a common file dialog.
  static bool LiesInDialog(const void* window) {
    bool inDialog = false;
    if (window == nullptr) {
      return false;
    }
    // `window` is compared by address and not read, so a pointer to no known window gives false.
    // The class tested is that of the top-level window in which the match was found. Each callback
    // returns false to end its walk at the match.
    Com::ProcessWindows().EnumWindows([&](Com::HostWindow& top) {
      bool found = &top == window;
      if (!found) {
        Com::WindowRegistry::EnumChildWindows(top, [&](Com::HostWindow& child) {
          found = &child == window;
          return !found;
        });
      }
      if (found) {
        inDialog = top.GetClassName() == Com::kDialogWindowClass;
      }
      return !found;
    });
    return inDialog;
  }

  // The position of `id` among the shown items; m_ids.size() when it is not shown. Under m_lock.
  std::size_t IndexOf(const Com::ItemIdList& id) const {
    return static_cast<std::size_t>(std::find(m_ids.begin(), m_ids.end(), id) - m_ids.begin());
  }

  // Tells the folder the selection, as items, in the order they were selected.
  void ReportSelection() {
    CNSEItemList selection;
    {
      std::lock_guard lock(m_lock);
      for (const Com::ItemIdList& id : m_selected) {
        // Every selected id has to be among m_ids here, or the index would lie past the shown
        // items; Refresh and SelectItem see to that.
        selection.Add(ItemRef::Share(m_shown.GetAt(IndexOf(id))));
      }
    }
    // Called after the lock is released, so the folder may query the view from its hook.
    // SetSelection goes first, so GetSelection already answers the new selection inside
    // OnSelectionChanged.
    m_folder->SetSelection(selection);
    m_folder->OnSelectionChanged(selection);
  }

  // A counted reference: the folder lives at least as long as its view.
  const FolderRef m_folder;
  // Handed to EnumChildren at each refresh, as the window that owns what the folder tells its
  // user.
  const void* const m_owner;
  std::mutex m_lock;
  // Guarded by m_lock.
  bool m_open = false;
  // Whether this view was counted with AddFileDialogView, which its close has to take back.
  bool m_inDialog = false;
  CNSEItemList m_shown;
  std::vector<Com::ItemIdList> m_ids;       // the ids of m_shown, in the same order
  std::vector<Com::ItemIdList> m_selected;  // ids among m_ids
};

namespace Detail {

Com::HRESULT CreateEnumerator(std::vector<Com::ItemIdList> items, const Com::IID& iid, void** object) {
  return Detail::Answer<CNSEEnumIDList>(iid, object, std::move(items));
}

Com::HRESULT CreateView(FolderRef folder, const void* owner, const Com::IID& iid, void** object) {
  return Detail::Answer<CNSEView>(iid, object, std::move(folder), owner);
}

Com::HRESULT CreateIconExtractor(ItemRef item, const Com::IID& iid, void** object) {
  return Detail::Answer<CNSEIconExtractor>(iid, object, std::move(item));
}

Com::HRESULT CreateInfoTip(ItemRef item, const Com::IID& iid, void** object) {
  return Detail::Answer<CNSEInfoTip>(iid, object, std::move(item));
}

}  // namespace Detail

}  // namespace NSEKit
