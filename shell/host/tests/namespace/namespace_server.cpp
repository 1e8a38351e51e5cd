// A test namespace written on the namespace kit, as the service's folder tree is: it shows the folder
// named by HVX_TEST_NAMESPACE_DIR, its folders as folders and its files as items, registers itself in the
// Computer folder and as the handler of "HVXTEST://" addresses, and refreshes the open views of its
// folders when something changes in them (inotify on the folders shown, a thread that lives while a view
// is open).
//
// Its files have menus ("&Open", "&Rename", "&Copy", "C&ut", "&Delete"; "Paste" on a folder's background)
// and travel as the service's do: as local paths (CF_HDROP) and as virtual files whose streams read the
// file when a target asks. A folder takes local paths and virtual files; it moves a file of its own
// namespace itself (an optimized move, as the manager moves the service's entries), and a source removes
// its files after a move that its target only copied.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/CaseFold.h"
#include "platform/TextCodec.h"
#include "shell/com/Clipboard.h"
#include "shell/com/DataObject.h"
#include "shell/com/DroppedFiles.h"
#include "shell/com/Exports.h"
#include "shell/com/Module.h"
#include "shell/com/UiService.h"
#include "shell/nsekit/ChildDeserializer.h"
#include "shell/nsekit/Folder.h"
#include "shell/nsekit/Registrar.h"

namespace {

constexpr Com::CLSID kClsid = Com::GuidLiteral("{" HVX_TEST_SERVER_CLSID "}");
constexpr wchar_t kProgId[] = L"Quorlane.TestNamespace";
constexpr wchar_t kName[] = L"HVX Test";
constexpr wchar_t kLinkPrefix[] = L"HVXTEST://";
// First byte of each serialized id, and the version that CreateChildFromData hands to the
// deserializer. A change to the fields or their order needs a new number, or ids stored earlier
// would be read wrongly.
constexpr std::uint8_t kVersion = 1;
constexpr unsigned kFileIcon = 100;

// Declared ahead because FileNode takes its icons from the module, while the module's definition
// needs RootNode complete.
Com::ComModule& Module();

// The variable is read at each call. `relative` must not start with a slash: joining an absolute
// path would discard the folder and leave the namespace. An empty path gives the folder itself,
// with a slash at its end.
std::filesystem::path PathOf(const std::wstring& relative) {
  const char* folder = std::getenv("HVX_TEST_NAMESPACE_DIR");
  return std::filesystem::path(folder != nullptr ? folder : "/nonexistent") / Platform::FileNameToBytes(relative);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name:
// "a/b.txt" and "b.txt" both give "b.txt".
std::wstring LastName(const std::wstring& path) { return path.substr(path.rfind(L'/') + 1); }

// A path read from an id names something inside the folder shown, or it is refused.
std::wstring CheckedPath(std::wstring path) {
  std::size_t start = 0;
  // The comparison is <= so that an empty last name is seen as well. For "a/" the first round
  // takes "a" and sets start to 2, which equals the size; the second round finds an empty name and
  // throws. An empty path and one with a leading slash are refused in the same way.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(L'/', start), path.size());
    const std::wstring name = path.substr(start, end - start);
    if (name.empty() || name == L"." || name == L"..") {
      throw std::invalid_argument("not a path inside the namespace");
    }
    start = end + 1;
  }
  return path;
}

// The folders whose views are open, and the watcher that refreshes them while there are any.
class OpenFolders {
 public:
  static OpenFolders& Instance() {
    static OpenFolders folders;
    return folders;
  }

  // The first folder starts the watcher, and Start must run before the watch is added because it
  // creates the inotify descriptor. A folder registered twice stands in the list twice, and each
  // Unregister takes out one entry. Watches are not removed one by one; they end when the
  // descriptor is closed after the last folder has left.
  void Register(NSEKit::CNSEFolder* folder, const std::filesystem::path& path) {
    std::lock_guard lock(m_lock);
    if (m_folders.empty()) {
      Start();
    }
    m_folders.push_back(folder);
    ::inotify_add_watch(m_inotify, path.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  void Unregister(NSEKit::CNSEFolder* folder) {
    // The thread and both descriptors are moved out of the members under the lock and finished
    // after it is released. A Register that comes in between finds an empty list and starts a new
    // watcher with descriptors of its own, so two watchers can overlap for a moment without
    // sharing anything but the list.
    std::thread watcher;
    int inotify = -1;
    int stop = -1;
    {
      std::lock_guard lock(m_lock);
      const auto found = std::find(m_folders.begin(), m_folders.end(), folder);
      // This is an ordinary case: the destructor of FolderNode unregisters too, also for folders
      // that never had a view or whose view has already been destroyed.
      if (found == m_folders.end()) {
        return;
      }
      m_folders.erase(found);
      if (!m_folders.empty()) {
        return;
      }
      inotify = std::exchange(m_inotify, -1);
      stop = std::exchange(m_stop, -1);
      // An eventfd takes its value as eight bytes. The write makes it readable, which wakes the
      // watcher from a poll that has no timeout; without it the join below would wait forever.
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(stop, &one, sizeof one);
      watcher = std::move(m_watcher);
    }
    watcher.join();  // outside the lock: the watcher may be waiting for it
    ::close(inotify);
    ::close(stop);
  }

 private:
  // Called with m_lock held and no watcher running, since assigning to a joinable std::thread ends
  // the process. The descriptors go to the thread as copies, so it doesn't read members that
  // Unregister resets. IN_NONBLOCK is what lets the draining loop in Watch come to an end.
  void Start() {
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_watcher = std::thread([this, inotify = m_inotify, stop = m_stop] { Watch(inotify, stop); });
  }
  void Watch(int inotify, int stop) {
    Com::LockModule();  // the library stays while its thread runs
    for (;;) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
      // The stop event is looked at first, so once it is seen no further refresh begins, even if
      // folder changes are waiting as well.
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
        break;
      }
      char events[4096];
      // The events are only drained, not read for their content: every open folder is refreshed
      // whichever one changed, and a burst of changes becomes one round of refreshes. Left unread,
      // they would make the next poll return at once.
      while (::read(inotify, events, sizeof events) > 0) {
      }
      // Holding the lock through the loop keeps each folder in the list while it is used, because
      // Unregister, which the destructor calls too, has to wait. RefreshView must therefore not
      // call Register or Unregister on this thread: the mutex is not recursive.
      std::lock_guard lock(m_lock);
      for (NSEKit::CNSEFolder* folder : m_folders) {
        folder->RefreshView(false);
      }
    }
    Com::UnlockModule();
  }

  std::mutex m_lock;
  // Guarded by m_lock.
  std::vector<NSEKit::CNSEFolder*> m_folders;  // not owned: a folder leaves before it goes
  std::thread m_watcher;
  int m_inotify = -1;
  int m_stop = -1;
};

class DirectoryNode;

class FileNode final : public NSEKit::CNSEItem, public NSEKit::ChildDeserializer<FileNode, 0> {
 public:
  FileNode() = default;
  FileNode(std::wstring path, std::int64_t size) : m_path(std::move(path)), m_size(size) {}

  // Reads only the path and the size, in the order Serialize writes them; the version and kind
  // bytes have to be consumed before. A path that CheckedPath refuses throws out of here, and
  // m_path stays as it was.
  void ReadPersisted(NSEKit::ArchiveReader& archive) {
    m_path = CheckedPath(archive.ReadString());
    m_size = archive.ReadInt64();
  }
  void Serialize(NSEKit::ArchiveWriter& archive) override {
    archive.WriteByte(kVersion);
    archive.WriteByte(kChildKind);
    archive.WriteString(m_path);
    archive.WriteInt64(m_size);
  }
  Com::DWORD GetAttributes() override {
    return Com::SFGAO_CANCOPY | Com::SFGAO_CANMOVE | Com::SFGAO_CANRENAME | Com::SFGAO_CANDELETE;
  }
  // Asks the file system at the time of the call, so an id kept from earlier stops being valid
  // once its file is gone or has become something else.
  bool Validate() override { return std::filesystem::is_regular_file(PathOf(m_path)); }
  std::wstring GetDisplayName() override { return LastName(m_path); }
  bool GetColumnText(int column, std::wstring* text) override {
    switch (column) {
      case 0: *text = GetDisplayName(); return true;
      // The size is the one noted at enumeration or stored in the id; the file is not asked again,
      // so it changes only when the item is built anew.
      case 1: *text = std::to_wstring(m_size); return true;
      case 2: *text = L"file"; return true;
      default: return false;
    }
  }
  int Compare(NSEKit::CNSEItem& other, int column) override;
  bool GetInfoTip(std::wstring* tip) override {
    *tip = L"Size: " + std::to_wstring(m_size) + L" bytes\nPath: " + m_path;
    return true;
  }
  NSEKit::IconLocation GetIconLocation() override {
    const std::wstring name = GetDisplayName();
    // The key is the name from its last dot on: "a.tar.gz" gives ".gz", ".profile" gives
    // ".profile", and a name without a dot gives an empty key.
    const auto dot = name.rfind(L'.');
    return {NSEKit::IconLocation::Kind::Key, dot == std::wstring::npos ? L"" : name.substr(dot), 0};
  }
  bool ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) override {
    const Com::IconImage* largeImage = Module().Resources().LoadIcon(kFileIcon, largeSize);
    const Com::IconImage* smallImage = Module().Resources().LoadIcon(kFileIcon, smallSize);
    // Both sizes must be found before either output is set, so the caller never gets just one. The
    // outputs are copies, separate from the images the module holds.
    if (largeImage == nullptr || smallImage == nullptr) {
      return false;
    }
    *large = std::make_shared<Com::IconImage>(*largeImage);
    *small = std::make_shared<Com::IconImage>(*smallImage);
    return true;
  }
  const std::wstring& Path() const { return m_path; }

  bool SetName(const std::wstring& name, const void*) override {
    // The new name may only be a plain name: a slash or a dot name would move the file to another
    // folder instead of renaming it.
    if (name.empty() || name.find(L'/') != std::wstring::npos || name == L"." || name == L"..") {
      return false;
    }
    // Keeps everything before the last name, slash included: "a/b.txt" has 7 characters and its
    // name 5, which leaves "a/". A file in the root leaves "". m_path follows only after the
    // rename on disk has succeeded, so a failure leaves the item naming the old file.
    const std::wstring folder = m_path.substr(0, m_path.size() - GetDisplayName().size());
    std::error_code error;
    std::filesystem::rename(PathOf(m_path), PathOf(folder + name), error);
    if (error) {
      return false;
    }
    m_path = folder + name;
    return true;
  }

 private:
  std::wstring m_path;
  std::int64_t m_size = 0;
};

// The root and the folders: children from the file system.
class FolderNode : public NSEKit::CNSEFolder {
 public:
  explicit FolderNode(std::wstring path) : m_path(std::move(path)) {}
  // The watcher holds bare pointers, so the folder must be off the list before its base class is
  // torn down, even when no OnViewDestroyed came.
  ~FolderNode() override { OpenFolders::Instance().Unregister(this); }

  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void*) override;
  NSEKit::ItemRef CreateChildFromData(NSEKit::ArchiveReader& archive) override;
  bool GetColumnInfo(int column, NSEKit::ColumnInfo* info) override {
    switch (column) {
      case 0: *info = {L"Name", NSEKit::kItemNameKey}; return true;
      case 1: *info = {L"Size", std::nullopt}; return true;
      case 2: *info = {L"Type", std::nullopt}; return true;
      default: return false;
    }
  }
  void OnViewCreated() override { OpenFolders::Instance().Register(this, PathOf(m_path)); }
  void OnViewDestroyed() override { OpenFolders::Instance().Unregister(this); }

  void AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) override;
  bool OnOpen(const NSEKit::CNSEItemList& selection, const void* owner) override;
  bool OnDelete(const NSEKit::CNSEItemList& selection, const void* owner) override;
  void FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection) override;
  bool OnDragEnter(NSEKit::DropContext& context) override { return OnDragOver(context); }
  bool OnDragOver(NSEKit::DropContext& context) override;
  bool OnDrop(NSEKit::DropContext& context) override;
  void OnDragDropDone(Com::IDataObject* object, Com::DWORD performed) override;

 protected:
  std::wstring m_path;  // "" for the root
};

class DirectoryNode final : public FolderNode, public NSEKit::ChildDeserializer<DirectoryNode, 1> {
 public:
  explicit DirectoryNode(std::wstring path) : FolderNode(std::move(path)) {}
  // FolderNode takes its path at construction, so the path is read and checked in the initializer;
  // a refused path throws before any node exists. FileNode is filled through ReadPersisted
  // instead.
  explicit DirectoryNode(NSEKit::ArchiveReader& archive) : FolderNode(CheckedPath(archive.ReadString())) {}

  void Serialize(NSEKit::ArchiveWriter& archive) override {
    archive.WriteByte(kVersion);
    archive.WriteByte(kChildKind);
    archive.WriteString(m_path);
  }
  Com::DWORD GetAttributes() override { return Com::SFGAO_FOLDER | Com::SFGAO_BROWSABLE | Com::SFGAO_HASSUBFOLDER; }
  bool Validate() override { return std::filesystem::is_directory(PathOf(m_path)); }
  std::wstring GetDisplayName() override { return LastName(m_path); }
  bool GetColumnText(int column, std::wstring* text) override {
    switch (column) {
      case 0: *text = GetDisplayName(); return true;
      case 2: *text = L"folder"; return true;
      default: return false;
    }
  }
  // A folder comes before a file in each column; two folders are left to the base class.
  // FileNode::Compare must give the opposite sign for the same pair, or sorting would get
  // contradictory answers.
  int Compare(NSEKit::CNSEItem& other, int column) override {
    return dynamic_cast<FileNode*>(&other) != nullptr ? -1 : CNSEItem::Compare(other, column);
  }
  bool GetInfoTip(std::wstring* tip) override {
    *tip = L"Folder: " + m_path;
    return true;
  }
  NSEKit::IconLocation GetIconLocation() override {
    return {NSEKit::IconLocation::Kind::File, L"/usr/share/icons/hicolor/48x48/places/folder.png", 0};
  }
};

// Defined down here because dynamic_cast needs DirectoryNode to be a complete type.
int FileNode::Compare(NSEKit::CNSEItem& other, int column) {
  return dynamic_cast<DirectoryNode*>(&other) != nullptr ? 1 : CNSEItem::Compare(other, column);
}

bool FolderNode::EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void*) {
  std::error_code error;
  // The entries are gathered first and sorted by path, since the iterator's order is unspecified.
  // A folder that cannot be opened sets `error` and makes the enumeration fail, rather than look
  // like an empty folder.
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(m_path), error)) {
    entries.push_back(entry);
  }
  if (error) {
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    const std::wstring name = Platform::FileNameFromBytes(entry.path().filename().string());
    // The root's path is empty, so its children get the bare name. Joining with a slash there
    // would give "/name", which CheckedPath refuses and PathOf would take as absolute.
    const std::wstring path = m_path.empty() ? name : m_path + L"/" + name;
    if (name.front() == L'.' && (flags & Com::SHCONTF_INCLUDEHIDDEN) == 0) {
      continue;
    }
    // The type decides together with the flags, so a folder is left out when only items are asked
    // for, and the other way round. What is neither a folder nor a regular file, such as a socket,
    // is not listed at all.
    if (entry.is_directory(error) && (flags & Com::SHCONTF_FOLDERS) != 0) {
      list.Add(new DirectoryNode(path));
    } else if (entry.is_regular_file(error) && (flags & Com::SHCONTF_NONFOLDERS) != 0) {
      list.Add(new FileNode(path, static_cast<std::int64_t>(entry.file_size(error))));
    }
  }
  return true;
}

namespace {

// Whether `path` lies inside the namespace's folder.
bool InNamespace(const std::filesystem::path& path) {
  // Works on the text of the paths alone, without touching the disk. With the folder "/data",
  // "/data/a/b" gives "a/b" and is inside; "/etc/x" gives "../etc/x", whose first part shows that
  // it is outside. Normalizing first removes dot parts, so "/data/../etc/x" is judged as "/etc/x".
  const std::filesystem::path below = path.lexically_normal().lexically_relative(PathOf(L"").lexically_normal());
  return !below.empty() && *below.begin() != "..";
}

// Writes a file through `write(replace)`; a file of that name is replaced only when the user says so.
bool WriteConfirmed(const std::wstring& name, const std::function<int(bool replace)>& write) {
  // `write` returns 0 or an errno value. The first attempt never replaces, so only a real clash,
  // EEXIST, brings up the question. Any other error, or a refusal by the user, returns false with
  // the existing file kept.
  int error = write(false);
  if (error == EEXIST && Com::ConfirmBox(nullptr, L"Replace " + name + L"?", kName)) {
    error = write(true);
  }
  return error == 0;
}

// Folders in the selection are passed over. The pointers are borrowed from the selection's items
// and must not outlive them.
std::vector<FileNode*> Files(const NSEKit::CNSEItemList& selection) {
  std::vector<FileNode*> files;
  for (const NSEKit::ItemRef& item : selection.Items()) {
    if (auto* file = dynamic_cast<FileNode*>(item.Get())) {
      files.push_back(file);
    }
  }
  return files;
}

}  // namespace

void FolderNode::AddMenuItems(NSEKit::CShellMenu& menu, const NSEKit::CNSEItemList& selection) {
  // No selection means the menu of the folder's background. Open and Rename are offered for
  // exactly one file; a single folder or a larger selection gets only the copy, cut and delete
  // entries.
  if (selection.GetCount() == 0) {
    menu.AddItem(L"Paste", L"paste", L"Pastes the files");
    return;
  }
  if (selection.GetCount() == 1 && dynamic_cast<FileNode*>(selection.GetAt(0)) != nullptr) {
    menu.AddItem(L"&Open", L"open", L"Opens the file").SetDefault();
    menu.AddSeparator();
    menu.AddItem(L"&Rename", L"rename", L"Renames the file");
  }
  menu.AddItem(L"&Copy", L"copy", L"Copies the files");
  menu.AddItem(L"C&ut", L"cut", L"Cuts the files");
  menu.AddItem(L"&Delete", L"delete", L"Deletes the files");
}

bool FolderNode::OnOpen(const NSEKit::CNSEItemList& selection, const void* owner) {
  for (FileNode* file : Files(selection)) {
    Com::MessageBoxW(owner, (L"Opened " + file->GetDisplayName()).c_str(), kName, Com::MB_OK);
  }
  return true;
}

bool FolderNode::OnDelete(const NSEKit::CNSEItemList& selection, const void* owner) {
  const std::vector<FileNode*> files = Files(selection);
  // With no files selected, or when the user declines, nothing was to be done, and that counts as
  // success rather than as a failed delete.
  if (files.empty() || !Com::ConfirmBox(owner, L"Delete " + std::to_wstring(files.size()) + L" file(s)?", kName)) {
    return true;
  }
  bool deleted = true;
  for (FileNode* file : files) {
    std::error_code error;
    // &= does not short-circuit, so one failure doesn't keep the remaining files from being tried,
    // yet the result stays false. A file that was already gone also counts as not deleted here.
    deleted &= std::filesystem::remove(PathOf(file->Path()), error);
    NotifyItemRemoved(*file);
  }
  return deleted;
}

void FolderNode::FillDataObject(Com::DataObject& object, const NSEKit::CNSEItemList& selection) {
  std::vector<std::wstring> paths;
  std::vector<NSEKit::VirtualFile> files;
  for (FileNode* file : Files(selection)) {
    const std::filesystem::path path = PathOf(file->Path());
    paths.push_back(Platform::FileNameFromBytes(path.string()));
    // Each file is offered in both forms, its local path and a virtual file. The opener holds its
    // own copy of the path, because the target may ask for the stream after this method has
    // returned.
    NSEKit::VirtualFile virtualFile;
    virtualFile.descriptor.flags = Com::FD_UNICODE;
    virtualFile.descriptor.name = file->GetDisplayName();
    // The contents as they are when the target reads them.
    virtualFile.open = [path](Com::IStream** stream) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        return Com::E_FAIL;
      }
      *stream = Com::CreateMemoryStream(
          std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
      return Com::S_OK;
    };
    files.push_back(std::move(virtualFile));
  }
  // A selection of folders alone yields neither file format, so OnDragOver of a folder here would
  // turn such an object away.
  if (!paths.empty()) {
    Com::SetDropFiles(&object, paths);
    NSEKit::AddVirtualFiles(object, std::move(files));
  }
  Com::SetDropEffect(&object, Com::CFSTR_PREFERREDDROPEFFECT, Com::DROPEFFECT_COPY);
}

bool FolderNode::OnDragOver(NSEKit::DropContext& context) {
  std::vector<std::wstring> paths;
  std::vector<Com::FileDescriptor> files;
  // Local paths are tried first and virtual files only without them, the same preference as in
  // OnDrop.
  if (!Com::GetDropFiles(context.object, &paths) && !Com::GetVirtualFiles(context.object, &files)) {
    return false;
  }
  // Shift alone means move; Ctrl, Shift with Ctrl, or no key means copy.
  context.effect = (context.keys & Com::MK_SHIFT) != 0 && (context.keys & Com::MK_CONTROL) == 0 ? Com::DROPEFFECT_MOVE
                                                                                                : Com::DROPEFFECT_COPY;
  return true;
}

bool FolderNode::OnDrop(NSEKit::DropContext& context) {
  // The effect is settled in one of three ways. A drop with the left button takes it from the keys
  // through OnDragOver, one with the right button asks by menu, and otherwise, as when pasting,
  // the effect already in the context stands.
  if ((context.keys & Com::MK_LBUTTON) != 0) {
    if (!OnDragOver(context)) {
      return false;
    }
  } else if ((context.keys & Com::MK_RBUTTON) != 0 && !context.pasting) {
    Com::MenuModel menu;
    Com::AppendMenuW(&menu, Com::MF_STRING, 1, L"Copy here");
    Com::AppendMenuW(&menu, Com::MF_STRING, 2, L"Move here");
    Com::AppendMenuW(&menu, Com::MF_SEPARATOR, 0, nullptr);
    Com::AppendMenuW(&menu, Com::MF_STRING, 3, L"Cancel");
    const Com::UINT chosen = Com::TrackPopupMenu(&menu, Com::TPM_RETURNCMD | Com::TPM_RIGHTBUTTON, 0, 0, nullptr);
    // With TPM_RETURNCMD the chosen id is the return value, and 0 means the menu was dismissed, so
    // dismissal and "Cancel" both end the drop with nothing written.
    if (chosen != 1 && chosen != 2) {
      return false;
    }
    context.effect = chosen == 1 ? Com::DROPEFFECT_COPY : Com::DROPEFFECT_MOVE;
  }
  const std::wstring folder = Platform::FileNameFromBytes(PathOf(m_path).string());
  bool written = false;
  std::vector<std::wstring> paths;
  std::vector<Com::FileDescriptor> files;
  if (Com::GetDropFiles(context.object, &paths)) {
    // Stays true only if this is a move and each path was renamed here. A skipped name, a failed
    // rename or a copied file clears it, and movedByTarget then reports that the target did not do
    // the whole move.
    bool allMoved = context.effect == Com::DROPEFFECT_MOVE;
    for (const std::wstring& path : paths) {
      const std::optional<std::wstring> name = Com::DroppedFileName(path);
      if (!name) {
        allMoved = false;
        continue;
      }
      const std::filesystem::path source(Platform::FileNameToBytes(path));
      std::error_code error;
      // Only files of this namespace are renamed in place. A file from elsewhere is copied even
      // when a move was asked for, and removing the original is left to its source.
      if (context.effect == Com::DROPEFFECT_MOVE && InNamespace(source)) {
        std::filesystem::rename(source, PathOf(m_path) / Platform::FileNameToBytes(*name), error);
        written |= !error;
        allMoved &= !error;
        continue;
      }
      allMoved = false;
      written |=
          WriteConfirmed(*name, [&](bool replace) { return Com::CopyFileToFolder(path, folder, *name, replace); });
    }
    context.movedByTarget = allMoved;
  } else if (Com::GetVirtualFiles(context.object, &files)) {
    // The index must stay the file's position in the descriptor list, since OpenVirtualFile finds
    // the contents by it; skipped names therefore still count.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::optional<std::wstring> name = Com::DroppedFileName(files[i].name);
      if (!name) {
        continue;
      }
      written |= WriteConfirmed(*name, [&](bool replace) {
        Com::ComRef<Com::IStream> stream;  // a new one for each attempt: it starts at the beginning
        return Com::Failed(Com::OpenVirtualFile(context.object, static_cast<std::int32_t>(i), stream.Put()))
                   ? EIO
                   : Com::WriteStreamToFolder(folder, *name, stream.Get(), replace);
      });
    }
  }
  // One written file is enough for a refresh and for success, even if others failed or were
  // declined.
  if (written) {
    RefreshView(true);
  }
  return written;
}

void FolderNode::OnDragDropDone(Com::IDataObject* object, Com::DWORD performed) {
  std::vector<std::wstring> paths;
  // This is the source's side of a drag. Unless a move is reported, the files must stay, because
  // the target made copies beside them or did nothing.
  if (performed != Com::DROPEFFECT_MOVE || !Com::GetDropFiles(object, &paths)) {
    return;
  }
  for (const std::wstring& path : paths) {
    const std::filesystem::path source(Platform::FileNameToBytes(path));
    std::error_code error;
    // Only files below the shown folder are removed. One that is no longer there changes nothing,
    // as the error is not looked at.
    if (InNamespace(source)) {
      std::filesystem::remove(source, error);
    }
  }
  RefreshView(true);
}

NSEKit::ItemRef FolderNode::CreateChildFromData(NSEKit::ArchiveReader& archive) {
  return NSEKit::DeserializeChild<DirectoryNode, FileNode>(archive, kVersion);
}

class RootNode final : public FolderNode {
 public:
  RootNode() : FolderNode(L"") {}

  Com::HRESULT GetNamespaceCLSID(Com::CLSID* clsid) override {
    *clsid = kClsid;
    return Com::S_OK;
  }
  Com::HRESULT GetClassID(Com::CLSID* clsid) override { return GetNamespaceCLSID(clsid); }
  // The same entry is pushed twice with changes in between, which works because push_back copies
  // it. The link scheme belongs to the UrlProtocol entry only, so it is cleared before the entry
  // for the Computer folder.
  void GetRegistrationEntries(std::vector<NSEKit::RegistrationEntry>& entries) override {
    NSEKit::RegistrationEntry entry;
    entry.attributes = Com::SFGAO_HASSUBFOLDER | Com::SFGAO_FOLDER | Com::SFGAO_BROWSABLE;
    entry.infoTip = L"Files of the test namespace";
    entry.name = kName;
    entry.location = NSEKit::NamespaceLocation::UrlProtocol;
    entry.linkScheme = L"HVXTEST";
    entries.push_back(entry);
    entry.location = NSEKit::NamespaceLocation::MyComputer;
    entry.linkScheme.clear();
    entries.push_back(entry);
  }
  // An address of the namespace's link scheme, in any case, names the path after it.
  Com::HRESULT ResolvePath(std::wstring& path, const void* owner, NSEKit::ItemRef* item) override {
    const std::size_t prefix = std::char_traits<wchar_t>::length(kLinkPrefix);
    if (path.size() >= prefix && Platform::CompareNoCase(path.data(), prefix, kLinkPrefix, prefix) == 0) {
      path.erase(0, prefix);
    }
    return CNSEFolder::ResolvePath(path, owner, item);
  }
};

Com::IconGroup FileIcons() {
  Com::IconGroup group;
  for (int size : {32, 16}) {
    // One image for each size, filled with a single colour; size * size is the number of pixels,
    // 1024 for 32 and 256 for 16.
    group.images.push_back({size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size * size), 0xFF3366CC)});
  }
  return group;
}

Com::ComModule& Module() {
  // Built once, on the first call, by a lambda that is run on the spot. Later calls, from the
  // icons as well as from the registration functions, get the same object.
  static Com::ComModule module([] {
    Com::ModuleDefinition definition;
    definition.classes = {Com::ClassEntryOf<RootNode>(kClsid, 0)};
    definition.resources.Icons(kFileIcon, FileIcons());
    return definition;
  }());
  return module;
}

}  // namespace

HVX_COM_MODULE_EXPORTS(Module)

HVX_COM_EXPORT Com::HRESULT DllRegisterServer() {
  return Com::Guarded([] {
    // The class is registered before the namespace entries that refer to it; if that fails, no
    // namespace entries are written.
    if (Com::RegisterServerClass(Module().Registry(), kClsid, kProgId, Com::ModuleFileName()) != 0) {
      return Com::SELFREG_E_CLASS;
    }
    // The root is created only to be asked for its class id and its registration entries.
    Com::ComRef<RootNode> root(new RootNode());
    NSEKit::RegisterNamespace(Module().Registry(), *root.Get());
    return Com::S_OK;
  });
}

HVX_COM_EXPORT Com::HRESULT DllUnregisterServer() {
  return Com::Guarded([] {
    // The reverse order of registration: the namespace entries go first, then the class they point
    // to.
    Com::ComRef<RootNode> root(new RootNode());
    NSEKit::UnregisterNamespace(Module().Registry(), *root.Get());
    return Com::UnregisterServerClass(Module().Registry(), kClsid, kProgId) == 0 ? Com::S_OK : Com::SELFREG_E_CLASS;
  });
}
