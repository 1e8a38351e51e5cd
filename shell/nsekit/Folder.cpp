/*
 * Supplies the default behaviour of a namespace folder and answers the shell's COM calls on it.
 * Callers name items by relative id lists; ItemFromRelative rebuilds a node from each id, level by
 * level, and RelativeIdListOf goes the other way by climbing parents. Menu verbs enter through
 * InvokeVerb and reach the On... hooks, and a paste is run as a drop through OnDrop. m_lock guards
 * the paste and file dialog counts, the selection and the placed id list, and is released before a
 * hook is called.
 */
#include "shell/nsekit/Folder.h"

#include <algorithm>
#include <deque>

#include "shell/com/Clipboard.h"
#include "shell/com/UiService.h"
#include "shell/com/WindowRegistry.h"

#include "shell/nsekit/ItemFraming.h"
#include "shell/nsekit/Shielded.h"

namespace NSEKit {

namespace {

using Detail::Shielded;

// ResolvePath tells the two apart: for "a/b", a missing name gives kNotFound, while an "a" that
// exists but is no folder gives kPathNotFound.
constexpr Com::HRESULT kNotFound = Com::HresultFromWin32(2);      // ERROR_FILE_NOT_FOUND
constexpr Com::HRESULT kPathNotFound = Com::HresultFromWin32(3);  // ERROR_PATH_NOT_FOUND

// Null when the item is no folder. The pointer holds no reference, so the caller's ItemRef must
// outlive its use.
CNSEFolder* AsFolder(CNSEItem* item) { return dynamic_cast<CNSEFolder*>(item); }

// The names from the namespace's root down to `item`, joined by "/"; empty for the root.
std::wstring PathBelowRoot(CNSEItem& item) {
  std::deque<std::wstring> names;
  ItemRef at = ItemRef::Share(&item);
  // Climbs from the item to the root, hence push_front. The root has no parent and ends the loop
  // before its own name is added: item c in folder b below the root gives "b/c".
  for (FolderRef folder = at->GetParentFolder(); folder; folder = at->GetParentFolder()) {
    names.push_front(at->GetDisplayName());
    at = ItemRef::Share(folder.Get());
  }
  std::wstring path;
  for (const std::wstring& name : names) {
    path += (path.empty() ? L"" : L"/") + name;
  }
  return path;
}

}  // namespace

CNSEFolder::CNSEFolder() = default;
CNSEFolder::~CNSEFolder() = default;

Com::HRESULT CNSEFolder::GetNamespaceCLSID(Com::CLSID*) { return Com::E_NOTIMPL; }
void CNSEFolder::GetRegistrationEntries(std::vector<RegistrationEntry>&) {}
// True with nothing added means an empty folder. False means that the enumeration failed, which
// ResolveDisplayName reports as E_FAIL and not as a missing name.
bool CNSEFolder::EnumChildren(Com::DWORD, CNSEItemList&, const void*) { return true; }
// A null child makes RebuildChild fail, so a folder whose ids are to be resolved has to override
// this.
ItemRef CNSEFolder::CreateChildFromData(ArchiveReader&) { return {}; }
bool CNSEFolder::GetColumnInfo(int, ColumnInfo*) { return false; }
bool CNSEFolder::WantsViewHook() { return false; }
void CNSEFolder::OnViewCreated() {}
void CNSEFolder::OnViewDestroyed() {}
void CNSEFolder::OnSelectionChanged(const CNSEItemList&) {}
std::wstring CNSEFolder::OnFileDialogSelection(const std::wstring&, Com::UINT) { return {}; }
void CNSEFolder::AddMenuItems(CShellMenu&, const CNSEItemList&) {}
bool CNSEFolder::OnMenuCommand(MenuCommand&) { return true; }
bool CNSEFolder::OnOpen(const CNSEItemList&, const void*) { return false; }
bool CNSEFolder::OnProperties(const CNSEItemList&, const void*) { return false; }
bool CNSEFolder::OnDelete(const CNSEItemList&, const void*) { return false; }
// Cutting changes no item here; it only offers the selection with a preferred effect of move,
// which Paste reads back.
bool CNSEFolder::OnCut(const CNSEItemList& selection, const void*) {
  return PutOnClipboard(selection, Com::DROPEFFECT_MOVE);
}
bool CNSEFolder::OnCopy(const CNSEItemList& selection, const void*) {
  return PutOnClipboard(selection, Com::DROPEFFECT_COPY);
}
bool CNSEFolder::OnPaste(const void* owner) { return Paste(owner); }
void CNSEFolder::FillDataObject(Com::DataObject&, const CNSEItemList&) {}
bool CNSEFolder::OnDragEnter(DropContext&) { return false; }
bool CNSEFolder::OnDragOver(DropContext&) { return false; }
void CNSEFolder::OnDragLeave() {}
bool CNSEFolder::OnDrop(DropContext&) { return false; }
void CNSEFolder::OnDragDropDone(Com::IDataObject*, Com::DWORD) {}
// Falls back to the hook without the item list, so a folder that overrides only OnDragDropDone is
// still called.
void CNSEFolder::OnItemsDropDone(Com::IDataObject* object, Com::DWORD performed, const CNSEItemList&) {
  OnDragDropDone(object, performed);
}
bool CNSEFolder::OnDragSourceDrop(Com::IDataObject*) { return true; }

namespace {

// Whether every item of `selection` (and there is one) has all of `attributes`.
bool AllHave(const CNSEItemList& selection, Com::DWORD attributes) {
  // all_of is true for an empty range, so the count is tested first; the rename in InvokeVerb
  // relies on it before it takes item 0. An item must have the whole mask: 1 does not satisfy 3.
  return selection.GetCount() > 0 &&
         std::all_of(selection.Items().begin(), selection.Items().end(),
                     [&](const ItemRef& item) { return (item->GetAttributes() & attributes) == attributes; });
}

}  // namespace

// Verbs are matched with exact case, and what matches none goes to OnMenuCommand. For properties,
// rename and delete, a selection that lacks the attribute gives true without the action being run;
// false comes only from the action itself.
bool CNSEFolder::InvokeVerb(const std::wstring& verb, const CNSEItemList& selection, const void* owner,
                            const CShellMenuItem* item) {
  if (verb == L"open") {
    return OnOpen(selection, owner);
  }
  if (verb == L"Explore") {
    return true;
  }
  if (verb == L"properties") {
    return !AllHave(selection, Com::SFGAO_HASPROPSHEET) || OnProperties(selection, owner);
  }
  if (verb == L"rename") {
    // Only the first item is renamed, even when the selection holds more.
    return !AllHave(selection, Com::SFGAO_CANRENAME) || RenameInPlace(*selection.GetAt(0), owner);
  }
  if (verb == L"delete") {
    return !AllHave(selection, Com::SFGAO_CANDELETE) || OnDelete(selection, owner);
  }
  if (verb == L"cut") {
    return OnCut(selection, owner);
  }
  if (verb == L"copy") {
    return OnCopy(selection, owner);
  }
  if (verb == L"paste") {
    return OnPaste(owner);
  }
  MenuCommand command{item, verb, selection, owner};
  return OnMenuCommand(command);
}

bool CNSEFolder::RenameInPlace(CNSEItem& item, const void* owner) {
  const std::wstring current = item.GetDisplayName();
  std::wstring name;
  // A false from EditName and an unchanged name both count as handled: SetName is not called and
  // no notice goes out.
  if (!Com::EditName(owner, current, &name) || name == current) {
    return true;
  }
  return RenameItem(item, name, owner);
}

bool CNSEFolder::RenameItem(CNSEItem& item, const std::wstring& name, const void* owner) {
  // Taken before SetName, because the notice must carry the old id list beside the new one and the
  // item's id may change with its name.
  const Com::ItemIdList before = item.GetAbsoluteIdList();
  if (!item.SetName(name, owner)) {
    return false;
  }
  const Com::ItemIdList after = item.GetAbsoluteIdList();
  Com::RaiseChangeNotice({AsFolder(&item) != nullptr ? Com::SHCNE_RENAMEFOLDER : Com::SHCNE_RENAMEITEM,
                          Com::ChangeItem::IdList(before.Bytes()), Com::ChangeItem::IdList(after.Bytes())},
                         Com::SHCNF_IDLIST | Com::SHCNF_FLUSHNOWAIT);
  return true;
}

bool CNSEFolder::PutOnClipboard(const CNSEItemList& selection, Com::DWORD effect) {
  const Com::ComRef<Com::IDataObject> object = CreateDataObject(selection);
  // The effect is set before the object goes on the clipboard, and if setting it fails the
  // clipboard is left alone.
  return Com::Succeeded(Com::SetDropEffect(object.Get(), Com::CFSTR_PREFERREDDROPEFFECT, effect)) &&
         Com::Succeeded(Com::OleSetClipboard(object.Get()));
}

// Runs a paste as a drop: the clipboard's object goes into a DropContext with `pasting` set, and
// OnDrop does the work. False means no object, a refusal by OnDrop or an effect of none; in these
// cases no performed effect is recorded.
bool CNSEFolder::Paste(const void* owner, Com::DWORD keys) {
  Com::ComRef<Com::IDataObject> object;
  if (Com::Failed(Com::OleGetClipboard(object.Put())) || !object) {
    return false;
  }
  const Com::DWORD either = Com::DROPEFFECT_COPY | Com::DROPEFFECT_MOVE;
  // The mask keeps only copy and move. A preference of link alone gives 4 & 3 = 0, and the effect
  // then falls back to copy below.
  const Com::DWORD preferred =
      Com::GetDropEffect(object.Get(), Com::CFSTR_PREFERREDDROPEFFECT, Com::DROPEFFECT_COPY) & either;
  DropContext context;
  context.object = object.Get();
  context.keys = keys;
  context.allowed = either;
  context.effect = preferred != 0 ? preferred : Com::DROPEFFECT_COPY;
  context.owner = owner;
  context.pasting = true;
  {
    // A count, not a flag, so that with overlapping pastes IsPasting stays true until the last one
    // ends. The lock is let go before OnDrop, which may run long or ask this folder for its state.
    std::lock_guard lock(m_lock);
    ++m_pasting;
  }
  bool pasted = false;
  try {
    pasted = OnDrop(context);
  } catch (...) {
    // The count has to come down on this way out too, or IsPasting would stay true after a failed
    // paste.
    std::lock_guard lock(m_lock);
    --m_pasting;
    throw;
  }
  {
    std::lock_guard lock(m_lock);
    --m_pasting;
  }
  // Done before the effect is used further, since the test below and RecordPerformed compare it
  // for equality with one effect.
  context.effect = SingleDropEffect(context.effect);
  if (!pasted || context.effect == Com::DROPEFFECT_NONE) {
    return false;
  }
  RecordPerformed(object.Get(), context, true);
  return true;
}

void CNSEFolder::RecordPerformed(Com::IDataObject* object, const DropContext& context, bool paste) {
  // An optimized move: the target moved the items itself, so the source must not delete them.
  const Com::DWORD performed =
      context.movedByTarget && context.effect == Com::DROPEFFECT_MOVE ? Com::DROPEFFECT_NONE : context.effect;
  // The source reads this to learn whether it still has to delete. A move (2) is recorded as 2,
  // but as 0 when movedByTarget is set.
  Com::SetDropEffect(object, Com::CFSTR_PERFORMEDDROPEFFECT, performed);
  // After a paste there is no DoDragDrop call to return the outcome to the source, so it is passed
  // on in this second format.
  if (paste) {
    Com::SetDropEffect(object, Com::CFSTR_PASTESUCCEEDED, performed);
  }
}

bool CNSEFolder::IsPasting() const {
  std::lock_guard lock(m_lock);
  return m_pasting > 0;
}

bool CNSEFolder::IsInFileDialog() const {
  std::lock_guard lock(m_lock);
  return m_fileDialogViews > 0;
}

void CNSEFolder::AddFileDialogView(int change) {
  std::lock_guard lock(m_lock);
  // `change` is signed: each increase needs an equal decrease later, or IsInFileDialog keeps
  // answering true.
  m_fileDialogViews += change;
}

// Walks the path one name at a time, each resolved by the folder found before it. `item` is set
// only on S_OK; a status that a folder left in `unresolved`, S_FALSE included, is handed back as
// it is.
Com::HRESULT CNSEFolder::ResolvePath(std::wstring& path, const void* owner, ItemRef* item) {
  ItemRef current = ItemRef::Share(this);
  std::size_t start = 0;
  while (start <= path.size()) {
    // With no further slash, find gives npos and the min cuts it to the path's end. For "a/b" the
    // parts are [0,1) and [2,3), then start becomes 4 and the loop ends. Empty parts are skipped,
    // so "/a//b/" resolves like "a/b" and "" gives this folder.
    const std::size_t end = std::min(path.find(L'/', start), path.size());
    if (end > start) {
      CNSEFolder* folder = AsFolder(current.Get());
      if (folder == nullptr) {
        return kPathNotFound;  // a name below an item that is no folder
      }
      NameContext context{owner, path.substr(start, end - start), false};
      ItemRef child;
      if (!folder->ResolveDisplayName(context, &child) || !child) {
        // A success here (a command carried out) still names no item: the resolution ends with it.
        return context.unresolved == Com::S_OK ? kNotFound : context.unresolved;
      }
      // The parent link set here is what RelativeIdListOf later climbs to build the id list.
      if (!child->AttachToFolder(*folder)) {
        return Com::E_FAIL;  // the node answered an item of another folder
      }
      current = std::move(child);
    }
    start = end + 1;
  }
  *item = std::move(current);
  return Com::S_OK;
}

// The default lookup lists all children, hidden ones too, and compares names exactly, case
// included. If two share a name, the first listed wins. When none matches, `unresolved` is left as
// the caller set it.
bool CNSEFolder::ResolveDisplayName(NameContext& context, ItemRef* item) {
  CNSEItemList children(*this);
  if (!EnumChildren(Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS | Com::SHCONTF_INCLUDEHIDDEN, children,
                    context.owner)) {
    context.unresolved = Com::E_FAIL;  // not looked at: the name may well be there
    return false;
  }
  for (const ItemRef& child : children.Items()) {
    if (child->GetDisplayName() == context.name) {
      *item = child;
      return true;
    }
  }
  return false;
}

// Returns a copy of the list made under the lock, so the caller can walk it while SetSelection
// puts another in place.
CNSEItemList CNSEFolder::GetSelection() const {
  std::lock_guard lock(m_lock);
  return m_selection;
}

void CNSEFolder::SetSelection(CNSEItemList selection) {
  std::lock_guard lock(m_lock);
  m_selection = std::move(selection);
}

// Turns the data of one id back into a live child: the frame is taken off, CreateChildFromData
// reads the node bytes and the child is attached to this folder. Each failure gives null, which
// callers report as a bad argument.
ItemRef CNSEFolder::RebuildChild(std::span<const std::uint8_t> itemData) {
  const auto nodeBytes = m_checkedFrames.Unframe(itemData);
  if (!nodeBytes) {
    return {};
  }
  ArchiveReader archive(*nodeBytes);
  ItemRef child;
  // Short or malformed bytes make the reader throw; here that becomes a null child, so one bad id
  // does not end the caller's whole request.
  try {
    child = CreateChildFromData(archive);
  } catch (const std::exception&) {
    return {};
  }
  // The archive must be used up exactly. Even one byte left over means that the data does not have
  // the layout the child expects, and it is refused.
  if (!child || archive.Remaining() != 0 || !child->AttachToFolder(*this)) {
    return {};
  }
  return child;
}

void CNSEFolder::Notify(Com::LONG event, CNSEItem& item, std::uint32_t flush) {
  // The second item stays empty, as only the rename notice in RenameItem needs two id lists.
  Com::RaiseChangeNotice({event, Com::ChangeItem::IdList(item.GetAbsoluteIdList().Bytes()), {}},
                         Com::SHCNF_IDLIST | flush);
}

void CNSEFolder::RefreshView(bool wait) {
  // SHCNF_FLUSH returns only after the notice has been delivered, while SHCNF_FLUSHNOWAIT starts
  // the delivery and returns at once.
  Notify(Com::SHCNE_UPDATEDIR, *this, wait ? Com::SHCNF_FLUSH : Com::SHCNF_FLUSHNOWAIT);
}

void CNSEFolder::NotifyItemCreated(CNSEItem& item) {
  // Attached first, because the notice names the item by its absolute id list, which depends on
  // its place in the tree.
  item.AttachToFolder(*this);
  Notify(AsFolder(&item) != nullptr ? Com::SHCNE_MKDIR : Com::SHCNE_CREATE, item, Com::SHCNF_FLUSH);
}

void CNSEFolder::NotifyItemUpdated(CNSEItem& item) { Notify(Com::SHCNE_UPDATEITEM, item, 0); }

void CNSEFolder::NotifyItemRemoved(CNSEItem& item) {
  // The node must still be attached to its folder when this is called, since its absolute id list
  // is worked out now.
  Notify(AsFolder(&item) != nullptr ? Com::SHCNE_RMDIR : Com::SHCNE_DELETE, item, Com::SHCNF_FLUSH);
}

Com::ItemIdList CNSEFolder::GetUnplacedIdList() {
  std::lock_guard lock(m_lock);
  return m_placed;
}

// With two ids, this folder rebuilds the first and the resulting node rebuilds the second. An
// empty list gives this folder itself; an id below an item that is no folder gives null.
ItemRef CNSEFolder::ItemFromRelative(const Com::ItemIdList& relative) {
  ItemRef current = ItemRef::Share(this);
  for (std::size_t i = 0; i < relative.ItemCount(); ++i) {
    CNSEFolder* folder = AsFolder(current.Get());
    if (folder == nullptr) {
      return {};
    }
    current = folder->RebuildChild(relative.ItemData(i));
    if (!current) {
      return {};
    }
  }
  return current;
}

std::optional<Com::ItemIdList> CNSEFolder::RelativeIdListOf(CNSEItem& item) {
  std::deque<Com::ItemIdList> ids;
  ItemRef at = ItemRef::Share(&item);
  // Compares addresses, so the climb has to meet this very object; another object for the same
  // folder does not count. Reaching a root first gives nullopt, and starting at this folder gives
  // an empty list.
  while (at.Get() != static_cast<CNSEItem*>(this)) {
    FolderRef folder = at->GetParentFolder();
    if (!folder) {
      return std::nullopt;
    }
    ids.push_front(at->GetItemId());
    at = ItemRef::Share(folder.Get());
  }
  Com::ItemIdList relative;
  for (const Com::ItemIdList& id : ids) {
    relative = relative + id;
  }
  return relative;
}

bool CNSEFolder::AttributesOf(CNSEItem& item, Com::DWORD asked, Com::DWORD* attributes) {
  // Validation comes first, so a failed check leaves the caller's attributes as they were.
  if ((asked & Com::SFGAO_VALIDATE) != 0 && !item.Validate()) {
    return false;
  }
  *attributes &= item.GetAttributes();
  return true;
}

Com::HRESULT CNSEFolder::QueryInterface(const Com::IID& iid, void** object) {
  if (object == nullptr) {
    return Com::E_POINTER;
  }
  *object = nullptr;
  if (Com::Detail::Answers<Com::IShellFolder2>(iid)) {
    *object = static_cast<Com::IShellFolder2*>(this);
  } else if (Com::Detail::Answers<Com::IPersistFolder2>(iid)) {
    *object = static_cast<Com::IPersistFolder2*>(this);
  } else {
    return Com::E_NOINTERFACE;
  }
  // The reference belongs to the caller and is added only on success; for an unknown interface the
  // pointer stays null.
  AddRef();
  return Com::S_OK;
}

Com::HRESULT CNSEFolder::ParseDisplayName(const void* owner, const std::wstring& name, Com::ItemIdList* relative,
                                          Com::DWORD* attributes) {
  return Shielded([&] {
    if (relative == nullptr) {
      return Com::E_POINTER;
    }
    std::wstring path = name;
    ItemRef item;
    // S_FALSE is a success code that Failed does not catch, yet it comes without an item, so it is
    // tested on its own.
    if (const Com::HRESULT hr = ResolvePath(path, owner, &item); Com::Failed(hr) || hr == Com::S_FALSE) {
      if (hr == Com::S_FALSE) {
        *relative = Com::ItemIdList();  // a command the folder carried out: no item
      }
      return hr;
    }
    const std::optional<Com::ItemIdList> ids = item ? RelativeIdListOf(*item) : std::nullopt;
    if (!ids) {
      return Com::E_FAIL;
    }
    // `asked` is passed by value, so it keeps the full request while the same variable is
    // narrowed. `relative` is written after this step and stays untouched if it fails.
    if (attributes != nullptr && !AttributesOf(*item, *attributes, attributes)) {
      return Com::E_FAIL;
    }
    *relative = *ids;
    return Com::S_OK;
  });
}

Com::HRESULT CNSEFolder::BindToObject(const Com::ItemIdList& relative, const Com::IID& iid, void** object) {
  return Shielded([&] {
    if (object == nullptr) {
      return Com::E_POINTER;
    }
    *object = nullptr;
    const ItemRef item = ItemFromRelative(relative);
    if (!item) {
      return Com::E_INVALIDARG;
    }
    CNSEFolder* folder = AsFolder(item.Get());
    // QueryInterface adds the caller's reference before `item` gives up its own on return. An
    // empty id list binds to this folder.
    return folder != nullptr ? folder->QueryInterface(iid, object) : Com::E_INVALIDARG;
  });
}

Com::HRESULT CNSEFolder::CompareIDs(std::intptr_t parameter, const Com::ItemIdList& first,
                                    const Com::ItemIdList& second) {
  return Shielded([&] {
    // The shorter list sorts first: two empty lists give 0, an empty first list gives -1 and an
    // empty second one gives 1. This also ends the recursion below.
    if (first.IsEmpty() || second.IsEmpty()) {
      return Com::CompareResult(first.IsEmpty() ? (second.IsEmpty() ? 0 : -1) : 1);
    }
    const ItemRef a = RebuildChild(first.ItemData(0));
    const ItemRef b = RebuildChild(second.ItemData(0));
    if (!a || !b) {
      return Com::E_INVALIDARG;
    }
    // The low 16 bits hold the column to sort by. The flags above them are not given to Compare,
    // but the whole parameter goes down to the next level.
    const int order = a->Compare(*b, static_cast<int>(parameter & 0xFFFF));
    if (order != 0 || (first.ItemCount() == 1 && second.ItemCount() == 1)) {
      return Com::CompareResult(order);
    }
    // The same first item: the rest decides, inside it.
    CNSEFolder* folder = AsFolder(a.Get());
    if (folder == nullptr) {
      return Com::E_INVALIDARG;
    }
    // Comparing [a] with [a, b] arrives here with an empty tail and [b], which gives -1, so a
    // folder sorts before what is in it.
    return folder->CompareIDs(parameter, first.Tail(1), second.Tail(1));
  });
}

Com::HRESULT CNSEFolder::GetAttributesOf(const std::vector<Com::ItemIdList>& items, Com::DWORD* attributes) {
  return Shielded([&] {
    if (attributes == nullptr) {
      return Com::E_POINTER;
    }
    // Kept apart because each item narrows *attributes: a request of 7 with items that have 5 and
    // 6 ends as 4. Without the copy, a validate bit cleared by the first item would be lost for
    // the next ones.
    const Com::DWORD asked = *attributes;
    // An empty list asks about this folder itself.
    if (items.empty()) {
      return AttributesOf(*this, asked, attributes) ? Com::S_OK : Com::E_FAIL;
    }
    for (const Com::ItemIdList& id : items) {
      // Only direct children are accepted here; an id list of several levels is a bad argument.
      const ItemRef item = id.ItemCount() == 1 ? ItemFromRelative(id) : ItemRef();
      if (!item) {
        return Com::E_INVALIDARG;
      }
      if (!AttributesOf(*item, asked, attributes)) {
        return Com::E_FAIL;
      }
    }
    return Com::S_OK;
  });
}

Com::HRESULT CNSEFolder::GetDisplayNameOf(const Com::ItemIdList& relative, Com::DWORD flags, std::wstring* name) {
  return Shielded([&] {
    if (name == nullptr) {
      return Com::E_POINTER;
    }
    // The flags choose the form: for item c in folder b below the root, SHGDN_FORPARSING alone
    // gives "b/c", and with SHGDN_INFOLDER added, or without either flag, it is "c".
    const ItemRef item = ItemFromRelative(relative);
    if (!item) {
      return Com::E_INVALIDARG;
    }
    *name = (flags & Com::SHGDN_INFOLDER) != 0 || (flags & Com::SHGDN_FORPARSING) == 0 ? item->GetDisplayName()
                                                                                       : PathBelowRoot(*item);
    return Com::S_OK;
  });
}

Com::HRESULT CNSEFolder::SetNameOf(const void* owner, const Com::ItemIdList& id, const std::wstring& name, Com::DWORD,
                                   Com::ItemIdList* newItem) {
  return Shielded([&] {
    const ItemRef item = id.ItemCount() == 1 ? ItemFromRelative(id) : ItemRef();
    if (!item) {
      return Com::E_INVALIDARG;
    }
    if (!RenameItem(*item, name, owner)) {
      return Com::E_FAIL;
    }
    // Read after the rename from the same node that SetName changed, so the caller gets the id
    // that is now valid.
    if (newItem != nullptr) {
      *newItem = item->GetItemId();
    }
    return Com::S_OK;
  });
}

Com::HRESULT CNSEFolder::GetDetailsOf(const Com::ItemIdList* id, Com::UINT column, std::wstring* text) {
  return Shielded([&] {
    if (text == nullptr) {
      return Com::E_POINTER;
    }
    ColumnInfo info;
    // A failure tells the shell that there is no such column, which is how it finds the end when
    // it counts them. With the default GetColumnInfo there are none.
    if (!GetColumnInfo(static_cast<int>(column), &info)) {
      return Com::E_FAIL;
    }
    if (id == nullptr) {
      *text = info.title;
      return Com::S_OK;
    }
    const ItemRef item = id->ItemCount() == 1 ? ItemFromRelative(*id) : ItemRef();
    if (!item) {
      return Com::E_INVALIDARG;
    }
    // Cleared so that a column without text does not leave the caller's old string behind; S_FALSE
    // then marks it.
    text->clear();
    return item->GetColumnText(static_cast<int>(column), text) ? Com::S_OK : Com::S_FALSE;
  });
}

Com::HRESULT CNSEFolder::MapColumnToSCID(Com::UINT column, Com::PropertyKey* key) {
  return Shielded([&] {
    if (key == nullptr) {
      return Com::E_POINTER;
    }
    ColumnInfo info;
    // The key is optional, so a column that has a title but no key fails here while GetDetailsOf
    // still shows it.
    if (!GetColumnInfo(static_cast<int>(column), &info) || !info.key) {
      return Com::E_FAIL;
    }
    *key = *info.key;
    return Com::S_OK;
  });
}

Com::HRESULT CNSEFolder::Initialize(const Com::ItemIdList& absolute) {
  std::lock_guard lock(m_lock);
  // Only stores the place, replacing an earlier one; GetUnplacedIdList hands it out again under
  // the same lock.
  m_placed = absolute;
  return Com::S_OK;
}

Com::HRESULT CNSEFolder::GetCurFolder(Com::ItemIdList* absolute) {
  return Shielded([&] {
    if (absolute == nullptr) {
      return Com::E_POINTER;
    }
    *absolute = GetAbsoluteIdList();
    return Com::S_OK;
  });
}

}  // namespace NSEKit
