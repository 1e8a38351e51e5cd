#pragma once
// The kit's item: one node of a namespace as it shows in its folder's view. A namespace's node classes
// derive from CNSEItem (a leaf) or CNSEFolder (Folder.h) and override the operations below; the kit calls
// them when the shell asks its folder objects (Folder.h) about the item.
//
// Items are counted references (AddRef, Release): made with one reference, which the code that made
// them hands to the kit (CNSEItemList::Add, a ComRef). Each item holds a reference to the folder it lies
// in; the folder holds none to its items, so the chain from an item up to the namespace's root stays alive
// as long as the item does. A live item keeps its library loaded (DllCanUnloadNow says "no").
//
// An item's id is its own bytes (Serialize) in the kit's frame (ItemFraming.h); its absolute id list is
// its folder's followed by its id, computed anew on every call from the live chain.
//
// Threads: an item may be asked from any thread; the kit's own state of it (count, folder) is guarded.
// The overrides guard what they share themselves.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "shell/com/ComRef.h"
#include "shell/com/IdList.h"
#include "shell/com/ShellFolder.h"
#include "shell/nsekit/Archive.h"

namespace NSEKit {

class CNSEFolder;
class CNSEItem;
using ItemRef = Com::ComRef<CNSEItem>;
using FolderRef = Com::ComRef<CNSEFolder>;

// Where an item's icon comes from.
struct IconLocation {
  enum class Kind {
    None = 0,  // the shell's default icon for a folder or an item
    File = 1,  // an icon file that the shell loads itself: `text` is the file, `index` the icon in it
    Key = 2,   // the item's own icons (ExtractIcon): `text` and `index` name them for the shell's cache
  };
  Kind kind = Kind::None;
  std::wstring text;
  int index = 0;
};

class CNSEItem {
 public:
  CNSEItem();
  virtual ~CNSEItem();
  CNSEItem(const CNSEItem&) = delete;
  CNSEItem& operator=(const CNSEItem&) = delete;

  virtual Com::ULONG AddRef();
  virtual Com::ULONG Release();

  // What a node overrides. Any of them may throw; the kit answers the shell a failure then.
  // SFGAO_* of the item. The kit's: none.
  virtual Com::DWORD GetAttributes();
  // Whether the item still exists (asked with SFGAO_VALIDATE; false fails the shell's request). The kit's: true.
  virtual bool Validate();
  // The item's name in its folder. The kit's: empty.
  virtual std::wstring GetDisplayName();
  // The class the item reports. The kit's: E_NOTIMPL (none).
  virtual Com::HRESULT GetClassID(Com::CLSID* clsid);
  // Writes what rebuilds the item (its folder's CreateChildFromData reads it back). The kit's: nothing.
  virtual void Serialize(ArchiveWriter& archive);
  // The item's text in its folder's column `column`; false when it has none. The kit's: false.
  virtual bool GetColumnText(int column, std::wstring* text);
  // The order of this item before (< 0) or after (> 0) `other` of the same folder by `column`. The kit's:
  // the display names, without regard to case.
  virtual int Compare(CNSEItem& other, int column);
  // The item's info tip; false for none. The kit's: false.
  virtual bool GetInfoTip(std::wstring* tip);
  // Where the item's icon comes from. The kit's: the shell's default icon.
  virtual IconLocation GetIconLocation();
  // The icons of a location of kind Key at the two sizes (pixels); false when the item gives none. The
  // kit's: false.
  virtual bool ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small);
  // Renames the item; false when it was not renamed (the node shows why itself). The kit's: false.
  virtual bool SetName(const std::wstring& name, const void* owner);

  // What the kit gives.
  // The folder that holds the item, with a reference of its own; null for a namespace's root.
  FolderRef GetParentFolder() const;
  // The item's id: its bytes in the kit's frame. Throws std::length_error when they exceed one item id.
  Com::ItemIdList GetItemId();
  // The item's absolute id list: its folder's followed by its id.
  Com::ItemIdList GetAbsoluteIdList();

 protected:
  // The absolute id list of an item that lies in no folder: its id alone (a folder: where the shell placed it).
  virtual Com::ItemIdList GetUnplacedIdList() { return GetItemId(); }

 private:
  friend class CNSEFolder;
  friend class CNSEItemList;
  // Places the item into `folder`, once. False when it lies in another folder already, or when `folder`
  // is the item itself or lies below it (a chain that closes on itself).
  bool AttachToFolder(CNSEFolder& folder);

  std::atomic<Com::ULONG> m_references{1};
  mutable std::mutex m_folderLock;
  FolderRef m_folder;  // guarded by m_folderLock; set once
};

// The kit's list of items: enumerations fill one, views and selections are one. A list made for a folder
// places every item added into that folder.
class CNSEItemList {
 public:
  CNSEItemList() = default;
  explicit CNSEItemList(CNSEFolder& folder) : m_folder(&folder) {}

  // Adds a new item, taking over the reference it was made with (`list.Add(new CMyNode(...))`). An item
  // that cannot be placed into the list's folder is released and not added.
  void Add(CNSEItem* created);
  void Add(ItemRef item);

  std::size_t GetCount() const { return m_items.size(); }
  CNSEItem* GetAt(std::size_t index) const { return m_items.at(index).Get(); }
  const std::vector<ItemRef>& Items() const { return m_items; }
  void Clear() { m_items.clear(); }

 private:
  CNSEFolder* m_folder = nullptr;
  std::vector<ItemRef> m_items;
};

}  // namespace NSEKit
