#pragma once
// The kit's folder: a node that holds items, and the shell-folder object the shell talks to.
//
// A namespace's folder classes derive from CNSEFolder and override the operations below (and those of
// CNSEItem for the folder as an item of its own folder). The kit implements the shell's interfaces over
// them (IShellFolder2, IPersistFolder2; Com/ShellFolder.h): the shell names items by id lists, and the kit
// rebuilds the items from their ids through CreateChildFromData, one folder after the other from the
// folder asked, so an id list that the shell kept (in a file, in another process) names the same item
// again. An id the kit did not frame, one damaged on its way, or bytes a node cannot read back whole are
// refused: the shell's call fails, and no node is built from them.
//
// The root of a namespace is the one class a library registers; the shell creates it through the class
// factory (a default constructor) and tells it where it lies (IPersistFolder::Initialize). Every other
// folder comes from an enumeration or from an id.
//
// No exception leaves a shell-folder method: a failure of a node becomes E_FAIL (E_OUTOFMEMORY for
// allocation).
//
// Menus and verbs: the shell asks a folder for the context menu of some of its items, or of its background
// (GetUIObjectOf, CreateViewObject with IID_IFolderMenu). The folder builds it (AddMenuItems); a chosen
// item's verb goes through the kit's routing (InvokeVerb) before the folder's own OnMenuCommand.
//
// Data transfer: copy and cut put a data object of the items on the clipboard (the folder fills it:
// FillDataObject); paste and drops reach the folder's OnDrop, with the pasting flag set during a paste.
// After a paste or a drop the target records the effect it carried out in "Performed DropEffect" (and
// "Paste Succeeded" for a paste), which the source's OnDragDropDone hears: a move there means the source
// removes its items. A move that the target carried out itself (its folder, or the manager, moved the
// items: DropContext::movedByTarget) is an optimized move, recorded as DROPEFFECT_NONE, so the source
// deletes nothing. The kit's data object is also the drag's source (Com::IDropSource): when the drag is
// about to drop, the folder hears OnDragSourceDrop, which may still give the drag up.
//
// Threads: the shell calls on any thread; the kit guards its own state of a folder (where it lies, the
// selection of its view, the pasting flag, its views in file dialogs).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellFolder.h"
#include "shell/nsekit/Item.h"
#include "shell/nsekit/ItemFraming.h"
#include "shell/nsekit/RegistrationEntry.h"
#include "shell/nsekit/Transfer.h"

namespace NSEKit {

// A name a folder is asked to resolve to one of its children.
struct NameContext {
  const void* owner = nullptr;  // the window of whoever asks; may be null
  std::wstring name;
  bool makeNewItem = false;  // the name is one the user typed for a new item
  // Why the name names no child, when the folder answers none: the resolution's answer (ParseDisplayName's).
  // No child of that name (Com::E_NOTFOUND) unless the folder says otherwise: E_FAIL when it could not list
  // its children (it told its user why), or, for a name it took as a command of its own, S_FALSE when it
  // carried the command out and Com::E_CANCELLED when its user declined it.
  Com::HRESULT unresolved = Com::E_NOTFOUND;
};

// A column of the folder's details view.
struct ColumnInfo {
  std::wstring title;
  std::optional<Com::PropertyKey> key;  // the property the column shows, when it has one
};

// The property of an item's name: the key a name column carries.
inline constexpr Com::PropertyKey kItemNameKey{Com::GuidLiteral("{B725F130-47EF-101A-A5F1-02608C9EEBAC}"), 10};

class CNSEFolder : public CNSEItem, public Com::IShellFolder2, public Com::IPersistFolder2 {
 public:
  CNSEFolder();
  ~CNSEFolder() override;

  // What a node overrides. Any of them may throw; the kit answers the shell a failure then.
  // The class id of the namespace, for a root. The kit's: E_NOTIMPL.
  virtual Com::HRESULT GetNamespaceCLSID(Com::CLSID* clsid);
  // Appends the places where the namespace shows, for a root (Registrar.h). The kit's: none.
  virtual void GetRegistrationEntries(std::vector<RegistrationEntry>& entries);
  // Adds the children that `flags` (SHCONTF_*) asks for to `list`; false when they could not be listed
  // (the node has told the user why, owned by `owner`). The kit's: none, true.
  virtual bool EnumChildren(Com::DWORD flags, CNSEItemList& list, const void* owner);
  // The child that `archive` (the bytes its Serialize wrote) rebuilds, or null. The kit refuses the child
  // unless every byte was read. The kit's: null.
  virtual ItemRef CreateChildFromData(ArchiveReader& archive);
  // Column `column` of the details view of the children; false past the last. The kit's: none.
  virtual bool GetColumnInfo(int column, ColumnInfo* info);
  // The item that `path` (names joined by "/") names below this folder, into `item` (the folder itself
  // for a path without names). A node may change the path in place and then call the kit's own
  // resolution, which resolves one name after the other with ResolveDisplayName and, at a name that names
  // no child, ends with its context's `unresolved` (S_FALSE, no item, for a command carried out).
  virtual Com::HRESULT ResolvePath(std::wstring& path, const void* owner, ItemRef* item);
  // The child that `context.name` names; false when there is none (`context.unresolved` says why). The
  // kit's: the first child listed (folders, others and hidden ones) whose display name equals the name
  // exactly.
  virtual bool ResolveDisplayName(NameContext& context, ItemRef* item);
  // Whether the folder wants the window of its view hooked when the view is created. The kit's: false.
  // (The host's views have no window procedure to hook, so the answer changes nothing.)
  virtual bool WantsViewHook();
  // A view of this folder was opened, was closed. The kit's: nothing.
  virtual void OnViewCreated();
  virtual void OnViewDestroyed();
  // The selection in the folder's view changed to `selection`. The kit's: nothing.
  virtual void OnSelectionChanged(const CNSEItemList& selection);
  // The person confirmed `name` in a common file dialog (Com::FDK_*) that shows the folder's view: the
  // local path of the file chosen, made available; empty when there is none. The kit's: none.
  virtual std::wstring OnFileDialogSelection(const std::wstring& name, Com::UINT dialogKind);

  // Menus and verbs (`owner`: the window of whoever asks; may be null). Each answers false after a
  // failure that the folder has shown.
  // Adds the items of the context menu of `selection` (empty: the folder's background). The kit's: none.
  virtual void AddMenuItems(CShellMenu& menu, const CNSEItemList& selection);
  // A command whose verb the kit does not route itself. The kit's: nothing, true.
  virtual bool OnMenuCommand(MenuCommand& command);
  // The verbs "open", "properties", "delete". The kit's: false.
  virtual bool OnOpen(const CNSEItemList& selection, const void* owner);
  virtual bool OnProperties(const CNSEItemList& selection, const void* owner);
  virtual bool OnDelete(const CNSEItemList& selection, const void* owner);
  // The verbs "cut", "copy" and "paste". The kit's: PutOnClipboard with a move, a copy; Paste.
  virtual bool OnCut(const CNSEItemList& selection, const void* owner);
  virtual bool OnCopy(const CNSEItemList& selection, const void* owner);
  virtual bool OnPaste(const void* owner);

  // Data transfer.
  // Puts the formats of `selection` into `object`. The kit's: nothing.
  virtual void FillDataObject(Com::DataObject& object, const CNSEItemList& selection);
  // A drag enters or moves over the folder: false when the folder takes nothing of it; otherwise the
  // effect it would carry out into `context.effect`. The kit's: false.
  virtual bool OnDragEnter(DropContext& context);
  virtual bool OnDragOver(DropContext& context);
  virtual void OnDragLeave();
  // Data is dropped or pasted into the folder: false when nothing was done; otherwise the effect carried
  // out in `context.effect`. The kit's: false.
  virtual bool OnDrop(DropContext& context);
  // A paste or a drop of this folder's items elsewhere ended with `performed` ("Performed DropEffect" or
  // "Paste Succeeded", whichever the target set first). The kit's: nothing.
  virtual void OnDragDropDone(Com::IDataObject* object, Com::DWORD performed);
  // The same, with `items`: the selection the data object was filled with; the kit calls this one. The
  // kit's: OnDragDropDone.
  virtual void OnItemsDropDone(Com::IDataObject* object, Com::DWORD performed, const CNSEItemList& items);
  // A drag of this folder's items is about to drop, wherever it lands: its source was told the buttons
  // were released (Com::IDropSource), and the target has not read the data yet. False gives the drag up
  // (its user cancelled what the folder did first): nothing is dropped. The kit's: nothing, true.
  virtual bool OnDragSourceDrop(Com::IDataObject* object);

  // What the kit gives.
  // The items selected in the folder's view, as last changed.
  CNSEItemList GetSelection() const;
  // Carries out `verb` on `selection` (`item`: the chosen menu item, when there is one):
  //   "open" OnOpen; "properties" OnProperties when every item has SFGAO_HASPROPSHEET; "rename" in-place
  //   editing of the first item when every item has SFGAO_CANRENAME; "delete" OnDelete when every item
  //   has SFGAO_CANDELETE; "cut", "copy" OnCut, OnCopy; "paste" OnPaste; "Explore" nothing (the shell
  //   explores on its own); any other verb OnMenuCommand.
  // A routed verb whose items lack the attribute does nothing. False after a failure.
  bool InvokeVerb(const std::wstring& verb, const CNSEItemList& selection, const void* owner,
                  const CShellMenuItem* item = nullptr);
  // In-place editing of `item`'s name through the UI service, then its rename (SetName) and the shell's
  // notice. True when it was renamed or the editing was given up.
  bool RenameInPlace(CNSEItem& item, const void* owner);
  // A data object of `selection`, filled by FillDataObject, that tells this folder OnDragDropDone.
  Com::ComRef<Com::IDataObject> CreateDataObject(const CNSEItemList& selection);
  // Puts a data object of `selection` on the clipboard with "Preferred DropEffect" `effect`.
  bool PutOnClipboard(const CNSEItemList& selection, Com::DWORD effect);
  // Pastes the clipboard's data object into the folder (OnDrop with the pasting flag, the effect its
  // "Preferred DropEffect" asks, copy without one). False when nothing was pasted.
  bool Paste(const void* owner, Com::DWORD keys = 0);
  // Whether the kit is pasting into the folder.
  bool IsPasting() const;
  // Whether a view of the folder is open inside a common file dialog (a view whose window lies in a window
  // of Com::kDialogWindowClass).
  bool IsInFileDialog() const;
  // The child that one item id (its data, Com::ItemIdList::ItemData) names, rebuilt and placed into this
  // folder; null for an id that is not one of this kit's or that the folder cannot read back whole.
  ItemRef RebuildChild(std::span<const std::uint8_t> itemData);
  // Change notices by absolute id list, for the shell to show them. The folder's contents changed
  // (SHCNE_UPDATEDIR); `wait`: delivered before the call returns.
  void RefreshView(bool wait);
  // `item` was created in this folder (placed into it first): SHCNE_MKDIR for a folder, SHCNE_CREATE
  // otherwise; delivered before the call returns.
  void NotifyItemCreated(CNSEItem& item);
  // `item` of this folder changed (SHCNE_UPDATEITEM), queued.
  void NotifyItemUpdated(CNSEItem& item);
  // `item` of this folder is gone: SHCNE_RMDIR for a folder, SHCNE_DELETE otherwise; delivered before the
  // call returns.
  void NotifyItemRemoved(CNSEItem& item);

  // IUnknown, for the shell and the kit alike.
  Com::HRESULT QueryInterface(const Com::IID& iid, void** object) final;
  Com::ULONG AddRef() final { return CNSEItem::AddRef(); }
  Com::ULONG Release() final { return CNSEItem::Release(); }
  // One class id for the shell (IPersist) and the kit (CNSEItem); a node overrides it as an item.
  Com::HRESULT GetClassID(Com::CLSID* clsid) override { return CNSEItem::GetClassID(clsid); }

  // IShellFolder2.
  Com::HRESULT ParseDisplayName(const void* owner, const std::wstring& name, Com::ItemIdList* relative,
                                Com::DWORD* attributes) final;
  Com::HRESULT EnumObjects(const void* owner, Com::DWORD flags, Com::IEnumIDList** enumerator) final;
  Com::HRESULT BindToObject(const Com::ItemIdList& relative, const Com::IID& iid, void** object) final;
  Com::HRESULT CompareIDs(std::intptr_t parameter, const Com::ItemIdList& first, const Com::ItemIdList& second) final;
  Com::HRESULT CreateViewObject(const void* owner, const Com::IID& iid, void** object) final;
  Com::HRESULT GetAttributesOf(const std::vector<Com::ItemIdList>& items, Com::DWORD* attributes) final;
  Com::HRESULT GetUIObjectOf(const void* owner, const std::vector<Com::ItemIdList>& items, const Com::IID& iid,
                             void** object) final;
  Com::HRESULT GetDisplayNameOf(const Com::ItemIdList& relative, Com::DWORD flags, std::wstring* name) final;
  Com::HRESULT SetNameOf(const void* owner, const Com::ItemIdList& item, const std::wstring& name, Com::DWORD flags,
                         Com::ItemIdList* newItem) final;
  Com::HRESULT GetDetailsOf(const Com::ItemIdList* item, Com::UINT column, std::wstring* text) final;
  Com::HRESULT MapColumnToSCID(Com::UINT column, Com::PropertyKey* key) final;

  // IPersistFolder2.
  Com::HRESULT Initialize(const Com::ItemIdList& absolute) final;
  Com::HRESULT GetCurFolder(Com::ItemIdList* absolute) final;

 protected:
  Com::ItemIdList GetUnplacedIdList() override;

 private:
  friend class CNSEView;
  friend class CNSEDropTarget;
  // The item that `relative` names below this folder (this folder itself for the empty list), or null.
  ItemRef ItemFromRelative(const Com::ItemIdList& relative);
  // The ids from this folder down to `item`; nothing when `item` does not lie below this folder.
  std::optional<Com::ItemIdList> RelativeIdListOf(CNSEItem& item);
  // Attributes of `item` among `asked`; false when SFGAO_VALIDATE was asked and the item is gone.
  static bool AttributesOf(CNSEItem& item, Com::DWORD asked, Com::DWORD* attributes);
  void SetSelection(CNSEItemList selection);
  void Notify(Com::LONG event, CNSEItem& item, std::uint32_t flush);
  // Renames `item` and tells the shell; false when the item was not renamed.
  bool RenameItem(CNSEItem& item, const std::wstring& name, const void* owner);
  // Records what a paste or a drop carried out in `object`.
  static void RecordPerformed(Com::IDataObject* object, const DropContext& context, bool paste);
  void AddFileDialogView(int change);

  CheckedFrames m_checkedFrames;  // own synchronization

  mutable std::mutex m_lock;
  // Guarded by m_lock.
  Com::ItemIdList m_placed;  // where the shell placed the folder (a root; Initialize)
  CNSEItemList m_selection;
  int m_pasting = 0;
  int m_fileDialogViews = 0;
};

}  // namespace NSEKit
