#pragma once
// The shell-folder interfaces: what a shell (the host) calls on a namespace's folders, and the objects a
// folder hands out for its items (enumerators, views, icon extractors, info tips).
//
// They keep the shapes and names of the shell's own interfaces, narrowed to what the host calls. Item id
// lists travel as ItemIdList values, which carry their length and are checked when made, instead of raw
// pointers that a reader must trust; texts travel as std::wstring where the shell hands out STRRETs and
// task-memory strings. Every method answers an HRESULT and lets no exception out.
//
// Threads: a namespace registered with threading model "Both" takes calls on any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/com/Guid.h"
#include "shell/com/Hresult.h"
#include "shell/com/IdList.h"
#include "shell/com/Resources.h"
#include "shell/com/Unknown.h"

namespace Com {

// SFGAO_*: attributes of an item, asked and answered as a mask.
inline constexpr DWORD SFGAO_CANCOPY = 0x00000001;
inline constexpr DWORD SFGAO_CANMOVE = 0x00000002;
inline constexpr DWORD SFGAO_CANLINK = 0x00000004;
inline constexpr DWORD SFGAO_CANRENAME = 0x00000010;
inline constexpr DWORD SFGAO_CANDELETE = 0x00000020;
inline constexpr DWORD SFGAO_HASPROPSHEET = 0x00000040;
inline constexpr DWORD SFGAO_DROPTARGET = 0x00000100;
inline constexpr DWORD SFGAO_VALIDATE = 0x01000000;  // asked only: check that the items still exist
inline constexpr DWORD SFGAO_BROWSABLE = 0x08000000;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000;
inline constexpr DWORD SFGAO_HASSUBFOLDER = 0x80000000;

// SHCONTF_*: what an enumeration lists.
inline constexpr DWORD SHCONTF_FOLDERS = 0x20;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x40;
inline constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x80;

// SHGDN_*: which display name.
inline constexpr DWORD SHGDN_NORMAL = 0x0000;    // the name shown alone, outside its folder
inline constexpr DWORD SHGDN_INFOLDER = 0x0001;  // the name inside its folder
inline constexpr DWORD SHGDN_FOREDITING = 0x1000;
inline constexpr DWORD SHGDN_FORPARSING = 0x8000;  // a name ParseDisplayName reads back

// GIL_*: flags of an icon location.
inline constexpr UINT GIL_NOTFILENAME = 0x0008;  // the location is a key of the item's own icons: Extract it
inline constexpr UINT GIL_DONTCACHE = 0x0010;

// SVSI_*: how SelectItem changes a view's selection.
inline constexpr UINT SVSI_DESELECT = 0x0000;
inline constexpr UINT SVSI_SELECT = 0x0001;
inline constexpr UINT SVSI_DESELECTOTHERS = 0x0004;

// FDK_*: the kind of common file dialog a view lies in.
inline constexpr UINT FDK_OPEN = 0;
inline constexpr UINT FDK_SAVE = 1;

// The shell's key of namespace extensions: LOCATION\Namespace\{CLSID} below it, in the machine's hive
// or the user's, names a namespace shown in the shell folder LOCATION ("MyComputer": the Computer folder).
inline constexpr wchar_t kShellNamespacesKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Dazozuvi";

// A column's property: the format id and the property id ({B725F130-47EF-101A-A5F1-02608C9EEBAC}, 10 is
// the item's name).
struct PropertyKey {
  Guid fmtid;
  DWORD pid = 0;
  friend constexpr bool operator==(const PropertyKey&, const PropertyKey&) = default;
};

// An icon handed from a namespace to the shell; the two handles of a call may be one icon.
using IconHandle = std::shared_ptr<const IconImage>;

// The code of a comparison, as CompareIDs answers it: success with the sign in the low 16 bits.
constexpr HRESULT CompareResult(int order) {
  return static_cast<HRESULT>(static_cast<std::uint16_t>(static_cast<std::int16_t>(order < 0   ? -1
                                                                                   : order > 0 ? 1
                                                                                               : 0)));
}
// The sign that a CompareIDs answer carries (negative, zero or positive).
constexpr int CompareOrder(HRESULT hr) { return static_cast<std::int16_t>(hr & 0xFFFF); }

inline constexpr IID IID_IPersist = GuidLiteral("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistFolder = GuidLiteral("{000214EA-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistFolder2 = GuidLiteral("{1AC3D9F0-175C-11D1-95BE-00609797EA4F}");
inline constexpr IID IID_IShellFolder = GuidLiteral("{000214E6-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellFolder2 = GuidLiteral("{93F2F68C-1D1B-11D3-A30E-00C04F79ABD1}");
inline constexpr IID IID_IEnumIDList = GuidLiteral("{000214F2-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellView = GuidLiteral("{000214E3-0000-0000-C000-000000000046}");
inline constexpr IID IID_IExtractIconW = GuidLiteral("{000214FA-0000-0000-C000-000000000046}");
inline constexpr IID IID_IQueryInfo = GuidLiteral("{00021500-0000-0000-C000-000000000046}");

// The item ids of a folder's children, one relative list of one item each.
struct IEnumIDList : IUnknown {
  static constexpr IID kIid = IID_IEnumIDList;
  using Base = IUnknown;
  // Up to `count` next items into `items` (cleared first); S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, std::vector<ItemIdList>* items) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumIDList() = default;
};

struct IPersist : IUnknown {
  static constexpr IID kIid = IID_IPersist;
  using Base = IUnknown;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

// A namespace's root learns where the shell placed it.
struct IPersistFolder : IPersist {
  static constexpr IID kIid = IID_IPersistFolder;
  using Base = IPersist;
  // `absolute`: the folder's absolute id list in the shell.
  virtual HRESULT Initialize(const ItemIdList& absolute) = 0;

 protected:
  ~IPersistFolder() = default;
};

struct IPersistFolder2 : IPersistFolder {
  static constexpr IID kIid = IID_IPersistFolder2;
  using Base = IPersistFolder;
  virtual HRESULT GetCurFolder(ItemIdList* absolute) = 0;

 protected:
  ~IPersistFolder2() = default;
};

struct IShellFolder : IUnknown {
  static constexpr IID kIid = IID_IShellFolder;
  using Base = IUnknown;
  // The relative id list of the item that `name` (a path below this folder) names; `attributes`, when not
  // null, is the mask asked for on the way in and the item's attributes among it on the way out. A name
  // the folder takes as a command of its own rather than an item (a link's "?OPEN") names nothing: S_FALSE
  // (`relative` left empty) when the folder carried it out, E_CANCELLED when its user declined it; nothing
  // failed either way. A folder that could not list its children, and told its user why, answers E_FAIL;
  // a name that no child has, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  virtual HRESULT ParseDisplayName(const void* owner, const std::wstring& name, ItemIdList* relative,
                                   DWORD* attributes) = 0;
  // The children that `flags` (SHCONTF_*) asks for. E_FAIL when the folder could not list them.
  virtual HRESULT EnumObjects(const void* owner, DWORD flags, IEnumIDList** enumerator) = 0;
  // The folder that `relative` names below this one, asked for `iid`.
  virtual HRESULT BindToObject(const ItemIdList& relative, const IID& iid, void** object) = 0;
  // The order of two relative lists by `column` (the low 16 bits of `parameter`), as CompareResult.
  virtual HRESULT CompareIDs(std::intptr_t parameter, const ItemIdList& first, const ItemIdList& second) = 0;
  // The view of this folder (IID_IShellView).
  virtual HRESULT CreateViewObject(const void* owner, const IID& iid, void** object) = 0;
  // The attributes of the children `items` (each one item): `attributes` is the mask asked for on the way in
  // and what all of them have on the way out. No items: the folder's own.
  virtual HRESULT GetAttributesOf(const std::vector<ItemIdList>& items, DWORD* attributes) = 0;
  // An object for the children `items` (IID_IExtractIconW, IID_IQueryInfo: exactly one item).
  virtual HRESULT GetUIObjectOf(const void* owner, const std::vector<ItemIdList>& items, const IID& iid,
                                void** object) = 0;
  // The name of the item `relative` names (SHGDN_*).
  virtual HRESULT GetDisplayNameOf(const ItemIdList& relative, DWORD flags, std::wstring* name) = 0;
  // Renames the child `item`; `newItem`, when not null, receives its new id.
  virtual HRESULT SetNameOf(const void* owner, const ItemIdList& item, const std::wstring& name, DWORD flags,
                            ItemIdList* newItem) = 0;

 protected:
  ~IShellFolder() = default;
};

// The details view: columns of the folder's children.
struct IShellFolder2 : IShellFolder {
  static constexpr IID kIid = IID_IShellFolder2;
  using Base = IShellFolder;
  // `item` null: the header of `column`; else the child's text in it. E_FAIL past the last column.
  virtual HRESULT GetDetailsOf(const ItemIdList* item, UINT column, std::wstring* text) = 0;
  // The property a column shows; E_FAIL when it has none or there is no such column.
  virtual HRESULT MapColumnToSCID(UINT column, PropertyKey* key) = 0;

 protected:
  ~IShellFolder2() = default;
};

// A view of a folder, as the shell keeps one open in a window.
struct IShellView : IUnknown {
  static constexpr IID kIid = IID_IShellView;
  using Base = IUnknown;
  // The view's window is made (the folder's view is open from now on) and its items listed.
  virtual HRESULT CreateViewWindow(const void* parentWindow) = 0;
  // The view's window is gone (the folder's view is closed).
  virtual HRESULT DestroyViewWindow() = 0;
  // Lists the folder's items anew.
  virtual HRESULT Refresh() = 0;
  // The items shown (relative ids), in the order listed.
  virtual HRESULT GetItems(std::vector<ItemIdList>* items) = 0;
  // Changes the selection (SVSI_*) by one shown item; SVSI_DESELECTOTHERS with an empty item clears it.
  virtual HRESULT SelectItem(const ItemIdList& item, UINT flags) = 0;
  virtual HRESULT GetSelection(std::vector<ItemIdList>* items) = 0;
  // The person confirmed the common file dialog the view lies in (FDK_*), with `typedName` in its name
  // field: the folder makes the chosen file available and `localPath` gets its local path. S_FALSE: nothing
  // was chosen, or the folder has no local path for it (a failure the folder has shown); E_UNEXPECTED: the
  // view lies in no file dialog.
  virtual HRESULT ConfirmFileDialog(UINT kind, const std::wstring& typedName, std::wstring* localPath) = 0;

 protected:
  ~IShellView() = default;
};

struct IExtractIconW : IUnknown {
  static constexpr IID kIid = IID_IExtractIconW;
  using Base = IUnknown;
  // Where the item's icon is: a file and an index, or (GIL_NOTFILENAME in `outFlags`) a key of the item's
  // own icons that Extract gives. S_FALSE: the shell's default icon.
  virtual HRESULT GetIconLocation(UINT flags, std::wstring* location, int* index, UINT* outFlags) = 0;
  // The icons of a location: `sizes` holds the large size in its low 16 bits and the small one above.
  // S_FALSE: the shell loads the icons itself.
  virtual HRESULT Extract(const std::wstring& location, UINT index, IconHandle* large, IconHandle* small,
                          UINT sizes) = 0;

 protected:
  ~IExtractIconW() = default;
};

struct IQueryInfo : IUnknown {
  static constexpr IID kIid = IID_IQueryInfo;
  using Base = IUnknown;
  virtual HRESULT GetInfoTip(DWORD flags, std::wstring* tip) = 0;

 protected:
  ~IQueryInfo() = default;
};

}  // namespace Com
