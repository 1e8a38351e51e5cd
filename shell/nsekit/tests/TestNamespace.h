#pragma once
// A small namespace for the kit's tests: folders and files kept in memory by a store that the test
// fills, and node classes that persist themselves as a real namespace's do (a version byte, a kind byte,
// then their fields). Folders rebuild by their archive constructor, files by dynamic creation.

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/UiService.h"
#include "shell/nsekit/ChildDeserializer.h"
#include "shell/nsekit/Folder.h"

namespace NSEKitTest {

inline constexpr Com::CLSID kTestClsid = Com::GuidLiteral("{6D1F0C2B-3A4E-4B5C-9D8E-7F60A1B2C3D4}");
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kFileKind = 0;
inline constexpr std::uint8_t kFolderKind = 1;
// The format in which the test namespace's items travel: their folder's path, then their names, one a line.
inline constexpr wchar_t kNamesFormat[] = L"HVX Test Names";

struct Entry {
  std::wstring name;
  bool folder = false;
  std::int64_t size = 0;
  std::vector<std::wstring> tags;
};

// The namespace's contents: the children of each folder by its path ("" the root, "a/b" below).
class Store {
 public:
  static Store*& Current() {
    static Store* store = nullptr;
    return store;
  }
  void Add(const std::wstring& folder, std::wstring name, bool isFolder, std::int64_t size = 0,
           std::vector<std::wstring> tags = {}) {
    m_children[folder].push_back({std::move(name), isFolder, size, std::move(tags)});
  }
  const std::vector<Entry>* Children(const std::wstring& folder) const {
    const auto found = m_children.find(folder);
    return found == m_children.end() ? nullptr : &found->second;
  }
  bool Exists(const std::wstring& path) const {
    const auto slash = path.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash);
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::vector<Entry>* children = Children(folder);
    return children != nullptr &&
           std::any_of(children->begin(), children->end(), [&](const Entry& e) { return e.name == name; });
  }
  void Remove(const std::wstring& folder, const std::wstring& name) {
    std::erase_if(m_children[folder], [&](const Entry& e) { return e.name == name; });
  }
  bool Rename(const std::wstring& folder, const std::wstring& name, const std::wstring& newName) {
    for (Entry& entry : m_children[folder]) {
      if (entry.name == name) {
        entry.name = newName;
        return true;
      }
    }
    return false;
  }

  // What the nodes were told.
  int viewsCreated = 0;
  int viewsDestroyed = 0;
  std::vector<std::vector<std::wstring>> selections;  // names, per OnSelectionChanged
  // The hooks of menus and data transfer, as "hook folder: items" lines ("open docs: c.md").
  std::vector<std::wstring> calls;
  // What each drop into a folder was given (OnDrop).
  struct Drop {
    std::wstring folder;
    Com::DWORD keys = 0;
    Com::DWORD effect = 0;
    bool pasting = false;
  };
  std::vector<Drop> drops;
  // The effects the sources heard (OnDragDropDone).
  std::vector<Com::DWORD> performed;
  // Whether a folder carries out a move itself (an optimized move), as the service's folders do.
  bool targetMoves = false;

 private:
  std::map<std::wstring, std::vector<Entry>> m_children;
};

inline std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"/" + name;
}
inline std::wstring LastName(const std::wstring& path) { return path.substr(path.rfind(L'/') + 1); }
inline std::wstring FolderOf(const std::wstring& path) {
  const auto slash = path.rfind(L'/');
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

class TestFolder;

class TestFile final : public NSEKit::CNSEItem, public NSEKit::ChildDeserializer<TestFile, kFileKind> {
 public:
  TestFile() = default;  // dynamic creation; ReadPersisted fills it
  TestFile(std::wstring path, const Entry& entry) : m_path(std::move(path)), m_size(entry.size), m_tags(entry.tags) {}

  void ReadPersisted(NSEKit::ArchiveReader& archive) {
    m_path = archive.ReadString();
    m_size = archive.ReadInt64();
    const std::size_t count = archive.ReadCount(NSEKit::kMinimumArchiveStringSize);
    for (std::size_t i = 0; i < count; ++i) {
      m_tags.push_back(archive.ReadString());
    }
  }
  void Serialize(NSEKit::ArchiveWriter& archive) override {
    archive.WriteByte(kVersion);
    archive.WriteByte(kFileKind);
    archive.WriteString(m_path);
    archive.WriteInt64(m_size);
    archive.WriteInt64(static_cast<std::int64_t>(m_tags.size()));
    for (const std::wstring& tag : m_tags) {
      archive.WriteString(tag);
    }
  }

  // A file whose first tag is "locked" can be neither renamed nor deleted, nor has it a property sheet.
  Com::DWORD GetAttributes() override {
    const Com::DWORD always = Com::SFGAO_CANCOPY | Com::SFGAO_CANMOVE;
    return !m_tags.empty() && m_tags[0] == L"locked"
               ? always
               : always | Com::SFGAO_CANRENAME | Com::SFGAO_CANDELETE | Com::SFGAO_HASPROPSHEET;
  }
  bool Validate() override { return Store::Current()->Exists(m_path); }
  std::wstring GetDisplayName() override { return LastName(m_path); }
  bool GetColumnText(int column, std::wstring* text) override {
    switch (column) {
      case 0: *text = GetDisplayName(); return true;
      case 1: *text = std::to_wstring(m_size); return true;
      default: return false;
    }
  }
  int Compare(NSEKit::CNSEItem& other, int column) override;
  bool GetInfoTip(std::wstring* tip) override {
    if (GetDisplayName() == L"throwing tip") {
      throw std::runtime_error("the tip cannot be made");
    }
    *tip = L"Size: " + std::to_wstring(m_size) + L" bytes";
    for (const std::wstring& tag : m_tags) {
      *tip += L"\nTag: " + tag;
    }
    return true;
  }
  NSEKit::IconLocation GetIconLocation() override {
    const std::wstring name = GetDisplayName();
    const auto dot = name.rfind(L'.');
    if (dot == std::wstring::npos) {
      return {};
    }
    return {NSEKit::IconLocation::Kind::Key, name.substr(dot), m_tags.empty() ? 0 : 1};
  }
  bool ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) override {
    *large = std::make_shared<Com::IconImage>(Com::IconImage{
        largeSize, largeSize, std::vector<std::uint32_t>(static_cast<std::size_t>(largeSize * largeSize))});
    *small = std::make_shared<Com::IconImage>(Com::IconImage{
        smallSize, smallSize, std::vector<std::uint32_t>(static_cast<std::size_t>(smallSize * smallSize))});
    return true;
  }
  bool SetName(const std::wstring& name, const void*) override {
    if (name.empty() || name.find(L'/') != std::wstring::npos ||
        !Store::Current()->Rename(FolderOf(m_path), LastName(m_path), name)) {
      return false;
    }
    m_path = Join(FolderOf(m_path), name);
    return true;
  }

  const std::wstring& Path() const { return m_path; }
  std::int64_t Size() const { return m_size; }
  const std::vector<std::wstring>& Tags() const { return m_tags; }

 private:
  std::wstring m_path;
  std::int64_t m_size = 0;
  std::vector<std::wstring> m_tags;
};

// What the root and the folders share: children from the store, the rebuilding of a child.
class TestFolderBase : public NSEKit::CNSEFolder {
 public:
  explicit TestFolderBase(std::wstring path) : m_path(std::move(path)) {}

  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void*) override;
  NSEKit::ItemRef CreateChildFromData(NSEKit::ArchiveReader& archive) override;
  // "NAME?done" and "NAME?declined" are commands of the folder, as a link's "?OPEN" is: carried out, and
  // declined by its user. Any other name is resolved by the kit.
  bool ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) override {
    const std::size_t question = context.name.find(L'?');
    if (question != std::wstring::npos) {
      const std::wstring command = context.name.substr(question + 1);
      if (command == L"done" || command == L"declined") {
        context.unresolved = command == L"done" ? Com::S_FALSE : Com::E_CANCELLED;
        return false;
      }
    }
    return NSEKit::CNSEFolder::ResolveDisplayName(context, item);
  }
  bool GetColumnInfo(int column, NSEKit::ColumnInfo* info) override {
    switch (column) {
      case 0: *info = {L"Name", NSEKit::kItemNameKey}; return true;
      case 1: *info = {L"Size", std::nullopt}; return true;
      default: return false;
    }
  }
  void OnViewCreated() override { ++Store::Current()->viewsCreated; }
  void OnViewDestroyed() override { ++Store::Current()->viewsDestroyed; }
  void OnSelectionChanged(const NSEKit::CNSEItemList& selection) override {
    std::vector<std::wstring> names;
    for (const NSEKit::ItemRef& item : selection.Items()) {
      names.push_back(item->GetDisplayName());
    }
    Store::Current()->selections.push_back(names);
  }

  const std::wstring& Path() const { return m_path; }

  // One file: "&Open" (default) and a separator; always "&Rename", "&Copy", "C&ut", "&Delete", "&Tag" (with
  // data); the background: "Paste" and a "&New" submenu with "&Folder".
  void AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) override {
    if (selection.GetCount() == 0) {
      menu.AddItem(L"Paste", L"paste", L"Pastes the items");
      menu.AddSeparator();
      NSEKit::CShellMenu& added = menu.AddItem(L"&New").AddSubMenu();
      added.AddItem(L"&Folder", L"addfolder", L"Creates a folder");
      return;
    }
    if (selection.GetCount() == 1 && dynamic_cast<TestFile*>(selection.GetAt(0)) != nullptr) {
      menu.AddItem(L"&Open", L"open", L"Opens the file").SetDefault();
      menu.AddSeparator();
    }
    menu.AddItem(L"&Rename", L"rename", L"Renames the item");
    menu.AddItem(L"&Copy", L"copy", L"Copies the items");
    menu.AddItem(L"C&ut", L"cut", L"Cuts the items");
    menu.AddItem(L"&Delete", L"delete", L"Deletes the items");
    menu.AddItem(L"&Tag", L"tag", L"Tags the items").SetData(&kTagData);
  }
  bool OnMenuCommand(NSEKit::MenuCommand& command) override {
    Record(command.verb + (command.item != nullptr && command.item->GetData() == &kTagData ? L"+data" : L""),
           command.selection);
    return command.verb != L"failing";
  }
  bool OnOpen(const NSEKit::CNSEItemList& selection, const void*) override { return Record(L"open", selection); }
  bool OnProperties(const NSEKit::CNSEItemList& selection, const void*) override {
    return Record(L"properties", selection);
  }
  bool OnDelete(const NSEKit::CNSEItemList& selection, const void*) override { return Record(L"delete", selection); }
  void FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection) override {
    std::wstring text = m_path;
    std::vector<NSEKit::VirtualFile> files;
    for (const NSEKit::ItemRef& item : selection.Items()) {
      text += L"\n" + item->GetDisplayName();
      NSEKit::VirtualFile file;
      file.descriptor.flags = Com::FD_FILESIZE | Com::FD_UNICODE;
      file.descriptor.name = item->GetDisplayName();
      const std::string contents = "contents of " + Platform::EncodeUtf8(item->GetDisplayName());
      file.descriptor.size = contents.size();
      file.open = [contents](Com::IStream** stream) {
        *stream = Com::CreateMemoryStream({contents.begin(), contents.end()});
        return Com::S_OK;
      };
      files.push_back(std::move(file));
    }
    Com::SetFormatText(&object, Com::RegisterClipboardFormatW(kNamesFormat), text);
    NSEKit::AddVirtualFiles(object, std::move(files));
    Com::SetDropEffect(&object, Com::CFSTR_PREFERREDDROPEFFECT, Com::DROPEFFECT_COPY);
  }
  bool OnDragEnter(NSEKit::DropContext& context) override { return OnDragOver(context); }
  bool OnDragOver(NSEKit::DropContext& context) override {
    if (!Com::OffersFormat(context.object, Com::RegisterClipboardFormatW(kNamesFormat))) {
      return false;
    }
    context.effect = (context.keys & Com::MK_SHIFT) != 0 && (context.keys & Com::MK_CONTROL) == 0
                         ? Com::DROPEFFECT_MOVE
                         : Com::DROPEFFECT_COPY;
    return true;
  }
  // Adds the items of the names format to this folder (and takes them from their folder when it moves
  // them itself); with the right button, outside a paste, a menu chooses the effect.
  bool OnDrop(NSEKit::DropContext& context) override {
    std::wstring text;
    if (!Com::GetFormatText(context.object, Com::RegisterClipboardFormatW(kNamesFormat), &text)) {
      return false;
    }
    if ((context.keys & Com::MK_LBUTTON) != 0) {
      OnDragOver(context);
    } else if ((context.keys & Com::MK_RBUTTON) != 0 && !context.pasting) {
      Com::MenuModel menu;
      Com::AppendMenuW(&menu, Com::MF_STRING, 1, L"Copy here");
      Com::AppendMenuW(&menu, Com::MF_STRING, 2, L"Move here");
      Com::AppendMenuW(&menu, Com::MF_STRING, 3, L"Cancel");
      const Com::UINT chosen = Com::TrackPopupMenu(&menu, Com::TPM_RETURNCMD | Com::TPM_RIGHTBUTTON, 0, 0, nullptr);
      if (chosen != 1 && chosen != 2) {
        return false;
      }
      context.effect = chosen == 1 ? Com::DROPEFFECT_COPY : Com::DROPEFFECT_MOVE;
    }
    Store::Current()->drops.push_back({m_path, context.keys, context.effect, context.pasting});
    std::vector<std::wstring> lines;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find(L'\n', start), text.size());
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      Store::Current()->Add(m_path, lines[i], false);
      if (context.effect == Com::DROPEFFECT_MOVE && Store::Current()->targetMoves) {
        Store::Current()->Remove(lines[0], lines[i]);
      }
    }
    context.movedByTarget = Store::Current()->targetMoves;
    return true;
  }
  // The source of a drag of this folder's items hears it is about to drop; the end of a drag or paste
  // comes with the items the data object was filled with.
  bool OnDragSourceDrop(Com::IDataObject*) override {
    Record(L"sourcedrop", NSEKit::CNSEItemList());
    return true;
  }
  void OnItemsDropDone(Com::IDataObject* object, Com::DWORD performed, const NSEKit::CNSEItemList& items) override {
    Record(L"dropdone", items);
    CNSEFolder::OnItemsDropDone(object, performed, items);
  }
  // A move that the target did not carry out itself leaves the items to be taken from here.
  void OnDragDropDone(Com::IDataObject* object, Com::DWORD performed) override {
    Store::Current()->performed.push_back(performed);
    std::wstring text;
    if (performed == Com::DROPEFFECT_MOVE &&
        Com::GetFormatText(object, Com::RegisterClipboardFormatW(kNamesFormat), &text)) {
      for (std::size_t start = text.find(L'\n'); start != std::wstring::npos;) {
        const std::size_t end = text.find(L'\n', start + 1);
        Store::Current()->Remove(m_path, text.substr(start + 1, end == std::wstring::npos ? end : end - start - 1));
        start = end;
      }
    }
  }

 protected:
  bool Record(const std::wstring& hook, const NSEKit::CNSEItemList& selection) {
    std::wstring line = hook + L" " + (m_path.empty() ? L"/" : m_path) + L":";
    for (const NSEKit::ItemRef& item : selection.Items()) {
      line += L" " + item->GetDisplayName();
    }
    Store::Current()->calls.push_back(line);
    return true;
  }

  static inline int kTagData = 0;
  std::wstring m_path;
};

class TestFolder final : public TestFolderBase, public NSEKit::ChildDeserializer<TestFolder, kFolderKind> {
 public:
  explicit TestFolder(std::wstring path) : TestFolderBase(std::move(path)) {}
  explicit TestFolder(NSEKit::ArchiveReader& archive) : TestFolderBase(archive.ReadString()) {}

  void Serialize(NSEKit::ArchiveWriter& archive) override {
    archive.WriteByte(kVersion);
    archive.WriteByte(kFolderKind);
    archive.WriteString(m_path);
  }
  Com::DWORD GetAttributes() override {
    return Com::SFGAO_FOLDER | Com::SFGAO_BROWSABLE | Com::SFGAO_HASSUBFOLDER | Com::SFGAO_CANRENAME;
  }
  bool Validate() override { return Store::Current()->Exists(m_path); }
  std::wstring GetDisplayName() override { return LastName(m_path); }
  bool GetColumnText(int column, std::wstring* text) override {
    if (column != 0) {
      return false;
    }
    *text = GetDisplayName();
    return true;
  }
  int Compare(NSEKit::CNSEItem& other, int column) override {
    // Folders before files, whatever the column.
    return dynamic_cast<TestFile*>(&other) != nullptr ? -1 : CNSEItem::Compare(other, column);
  }
  NSEKit::IconLocation GetIconLocation() override {
    return {NSEKit::IconLocation::Kind::File, L"/usr/share/icons/folder.png", 3};
  }
  bool SetName(const std::wstring& name, const void*) override {
    return false;  // folders of the test namespace keep their names
  }
};

inline int TestFile::Compare(NSEKit::CNSEItem& other, int column) {
  if (dynamic_cast<TestFolder*>(&other) != nullptr) {
    return 1;
  }
  auto* file = dynamic_cast<TestFile*>(&other);
  if (column == 1 && file != nullptr && file->m_size != m_size) {
    return m_size < file->m_size ? -1 : 1;
  }
  return CNSEItem::Compare(other, column);
}

inline bool TestFolderBase::EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void*) {
  if (LastName(m_path) == L"throwing") {
    throw std::runtime_error("the folder cannot be listed");
  }
  const std::vector<Entry>* children = Store::Current()->Children(m_path);
  if (children == nullptr) {
    return false;
  }
  for (const Entry& entry : *children) {
    if (entry.folder && (flags & Com::SHCONTF_FOLDERS) != 0) {
      list.Add(new TestFolder(Join(m_path, entry.name)));
    } else if (!entry.folder && (flags & Com::SHCONTF_NONFOLDERS) != 0) {
      list.Add(new TestFile(Join(m_path, entry.name), entry));
    }
  }
  return true;
}

inline NSEKit::ItemRef TestFolderBase::CreateChildFromData(NSEKit::ArchiveReader& archive) {
  return NSEKit::DeserializeChild<TestFolder, TestFile>(archive, kVersion);
}

class TestRoot final : public TestFolderBase {
 public:
  TestRoot() : TestFolderBase(L"") {}

  Com::HRESULT GetNamespaceCLSID(Com::CLSID* clsid) override {
    *clsid = kTestClsid;
    return Com::S_OK;
  }
  Com::HRESULT GetClassID(Com::CLSID* clsid) override { return GetNamespaceCLSID(clsid); }
  void GetRegistrationEntries(std::vector<NSEKit::RegistrationEntry>& entries) override {
    entries.insert(entries.end(), registrationEntries.begin(), registrationEntries.end());
  }
  // The link prefix goes, the rest is the kit's.
  Com::HRESULT ResolvePath(std::wstring& path, const void* owner, NSEKit::ItemRef* item) override {
    if (path.rfind(L"TEST://", 0) == 0) {
      path.erase(0, 7);
    }
    return CNSEFolder::ResolvePath(path, owner, item);
  }

  std::vector<NSEKit::RegistrationEntry> registrationEntries;
};

}  // namespace NSEKitTest
