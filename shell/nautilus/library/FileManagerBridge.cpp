/*
 * Answers the file manager's calls from PathAnswers and parks what is not known yet. An update
 * without a known emblem waits in m_pending until the worker's answer, handed over through Post,
 * completes it on the context's thread. Two maps, from file to path and from path to files, let a
 * change notice find the file objects to invalidate. The posted queue outlives the bridge, and its
 * tasks reach the bridge only through g_current.
 */
#include "shell/nautilus/library/FileManagerBridge.h"

#include <filesystem>
#include <functional>

namespace NautilusExt {
namespace {

// Set at the end of the constructor and cleared first in the destructor, so a posted task or an
// activated menu item that comes too late finds null instead of a dying bridge.
FileManagerBridge* g_current = nullptr;

// What an item of the menu runs when activated.
struct MenuCommand {
  // Shared, so the handler that offered the item survives until activation even when PathAnswers
  // has replaced or dropped this menu meanwhile.
  std::shared_ptr<const FolderMenu> menu;
  Com::UINT offset;
};
constexpr char kMenuCommandKey[] = "hvx-menu-command";

// The local path of `file`; empty for a file that is not local.
std::string LocalPath(NautilusFileInfo* file) {
  GFile* location = nautilus_file_info_get_location(file);
  if (location == nullptr) {
    return {};
  }
  // Null when the location has no local path; g_free accepts null, so both cases run through the
  // same lines.
  char* path = g_file_get_path(location);
  g_object_unref(location);
  std::string result = path != nullptr ? path : "";
  g_free(path);
  return result;
}

std::string ParentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

FileManagerBridge::FileManagerBridge(GMainContext* context) : m_context(g_main_context_ref(context)) {
  Posted();  // made here, before any other thread posts
  PathAnswers::Listener listener;
  listener.emblemAnswered = [this](const std::string& path, const std::string& emblem) {
    Post([path, emblem](FileManagerBridge& bridge) { bridge.OnEmblemAnswered(path, emblem); });
  };
  listener.menuAnswered = [this](const std::string&) {
    Post([](FileManagerBridge& bridge) { bridge.OnMenuAnswered(); });
  };
  listener.changed = [this](const std::string& path, bool items) {
    Post([path, items](FileManagerBridge& bridge) { bridge.OnChanged(path, items); });
  };
  listener.everythingChanged = [this] { Post([](FileManagerBridge& bridge) { bridge.OnEverythingChanged(); }); };
  m_answers = std::make_unique<PathAnswers>(std::move(listener));
  g_current = this;
}

FileManagerBridge::~FileManagerBridge() {
  g_current = nullptr;
  // Joins the worker while the context and the maps still exist: until then a listener may still
  // call Post, which uses m_context.
  m_answers.reset();
  // The file manager is going: its operations in progress end without an answer.
  for (PendingUpdate& pending : m_pending) {
    g_closure_unref(pending.updateComplete);
    g_object_unref(pending.file);
  }
  // Without this, a file that outlives the bridge would call OnFileFinalized with a dangling
  // pointer.
  for (const auto& [file, path] : m_pathOfFile) {
    g_object_weak_unref(G_OBJECT(file), &FileManagerBridge::OnFileFinalized, this);
  }
  g_main_context_unref(m_context);
}

FileManagerBridge* FileManagerBridge::Current() { return g_current; }

NautilusOperationResult FileManagerBridge::UpdateFileInfo(NautilusInfoProvider* provider, NautilusFileInfo* file,
                                                          GClosure* updateComplete, NautilusOperationHandle** handle) {
  const std::string path = LocalPath(file);
  if (path.empty()) {
    return NAUTILUS_OPERATION_COMPLETE;
  }
  // Done before the emblem is looked up, so a later notice can invalidate the file whether it was
  // answered at once or has to wait.
  Remember(path, file);
  NautilusOperationResult result = NAUTILUS_OPERATION_COMPLETE;
  if (const std::optional<std::string> emblem = m_answers->KnownEmblem(path)) {
    if (!emblem->empty()) {
      nautilus_file_info_add_emblem(file, emblem->c_str());
    }
  } else {
    // Two files waiting on one path each get an entry here, while AskEmblem queues a single
    // question whose answer completes both.
    m_pending.push_back({provider, NAUTILUS_FILE_INFO(g_object_ref(file)), g_closure_ref(updateComplete), path});
    *handle = reinterpret_cast<NautilusOperationHandle*>(&m_pending.back());
    m_answers->AskEmblem(path);
    result = NAUTILUS_OPERATION_IN_PROGRESS;
  }
  // The menus of a folder and of the folder shown are asked before the right click that needs them.
  if (nautilus_file_info_is_directory(file) && !m_answers->HasMenu(path)) {
    m_answers->AskMenu(path);
  }
  // The parent of "/" is "/" itself, so the root is not asked about a second time.
  if (const std::string folder = ParentOf(path); folder != path && !m_answers->HasMenu(folder)) {
    m_answers->AskMenu(folder);
  }
  return result;
}

// The handle is only compared with addresses, not read through, so one whose update was already
// completed or cancelled matches nothing and is ignored. The question itself runs on, and its
// answer can still be kept for later calls.
void FileManagerBridge::CancelUpdate(NautilusOperationHandle* handle) {
  for (auto pending = m_pending.begin(); pending != m_pending.end(); ++pending) {
    if (reinterpret_cast<NautilusOperationHandle*>(&*pending) == handle) {
      g_closure_unref(pending->updateComplete);
      g_object_unref(pending->file);
      m_pending.erase(pending);
      return;
    }
  }
}

void FileManagerBridge::OnEmblemAnswered(const std::string& path, const std::string& emblem) {
  // Taken out first: completing an operation may start or cancel others.
  std::list<PendingUpdate> answered;
  for (auto pending = m_pending.begin(); pending != m_pending.end();) {
    auto next = std::next(pending);
    if (pending->path == path) {
      // Splicing moves the node without copying it, so its address still equals the handle given
      // out in UpdateFileInfo. The next position is taken beforehand because the node then belongs
      // to the other list.
      answered.splice(answered.end(), m_pending, pending);
    }
    pending = next;
  }
  for (PendingUpdate& pending : answered) {
    if (!emblem.empty()) {
      nautilus_file_info_add_emblem(pending.file, emblem.c_str());
    }
    nautilus_info_provider_update_complete_invoke(pending.updateComplete, pending.provider,
                                                  reinterpret_cast<NautilusOperationHandle*>(&pending),
                                                  NAUTILUS_OPERATION_COMPLETE);
    g_closure_unref(pending.updateComplete);
    g_object_unref(pending.file);
  }
}

void FileManagerBridge::OnMenuAnswered() {
  // A copy, because a handler of the signal may add or remove providers while the loop runs.
  const std::vector<NautilusMenuProvider*> providers = m_menuProviders;
  for (NautilusMenuProvider* provider : providers) {
    nautilus_menu_provider_emit_items_updated_signal(provider);
  }
}

void FileManagerBridge::OnChanged(const std::string& path, bool items) {
  std::vector<NautilusFileInfo*> files;
  for (auto [at, end] = m_filesOfPath.equal_range(path); at != end; ++at) {
    files.push_back(at->second);
  }
  if (items) {
    // The added slash keeps siblings out: for "/a" the prefix is "/a/", which "/ab" does not start
    // with. The multimap is sorted by path, so the matches lie next to each other from lower_bound
    // on.
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (auto at = m_filesOfPath.lower_bound(prefix); at != m_filesOfPath.end() && at->first.starts_with(prefix);
         ++at) {
      // Direct items only: with the prefix "/a/", "/a/b" has no further slash and is taken,
      // "/a/b/c" has one and is skipped.
      if (at->first.find('/', prefix.size()) == std::string::npos) {
        files.push_back(at->second);
      }
    }
  }
  Invalidate(files);
}

void FileManagerBridge::Invalidate(const std::vector<NautilusFileInfo*>& files) {
  // Invalidating may make the file manager ask again at once, which may change the maps.
  for (NautilusFileInfo* file : files) {
    g_object_ref(file);
  }
  for (NautilusFileInfo* file : files) {
    nautilus_file_info_invalidate_extension_info(file);
    g_object_unref(file);
  }
}

void FileManagerBridge::OnEverythingChanged() {
  std::vector<NautilusFileInfo*> files;
  // Taken from this map because each file is a key here just once.
  for (const auto& entry : m_pathOfFile) {
    files.push_back(entry.first);
  }
  Invalidate(files);
}

GList* FileManagerBridge::FileItems(GList* files) {
  if (files == nullptr || files->next != nullptr) {
    return nullptr;  // the menu is for exactly one folder
  }
  auto* file = NAUTILUS_FILE_INFO(files->data);
  if (!nautilus_file_info_is_directory(file)) {
    return nullptr;
  }
  const std::string path = LocalPath(file);
  return path.empty() ? nullptr : MenuItems(path, "HvxNautilus::Folder");
}

GList* FileManagerBridge::BackgroundItems(NautilusFileInfo* folder) {
  const std::string path = LocalPath(folder);
  return path.empty() ? nullptr : MenuItems(path, "HvxNautilus::Background");
}

GList* FileManagerBridge::MenuItems(const std::string& folder, const char* name) {
  const std::shared_ptr<const FolderMenu> menu = m_answers->KnownMenu(folder);
  // Null means no answer yet; a menu without items is an answer too and is not asked for again
  // here. An old menu is still returned, while KnownMenu asks for a fresh one.
  if (!menu) {
    m_answers->AskMenu(folder);  // shown once known (items-updated)
    return nullptr;
  }
  if (menu->Items().empty()) {
    return nullptr;
  }
  NautilusMenuItem* top = nautilus_menu_item_new(name, menu->Title().c_str(), nullptr, nullptr);
  NautilusMenu* submenu = nautilus_menu_new();
  nautilus_menu_item_set_submenu(top, submenu);
  for (const FolderMenuItem& item : menu->Items()) {
    const std::string itemName = std::string(name) + "::" + std::to_string(item.offset);
    NautilusMenuItem* entry = nautilus_menu_item_new(itemName.c_str(), item.label.c_str(),
                                                     item.tip.empty() ? nullptr : item.tip.c_str(), nullptr);
    g_object_set(entry, "sensitive", item.enabled ? TRUE : FALSE, nullptr);
    // The item owns its command: GLib calls the deleter when the item goes or the key is set anew.
    g_object_set_data_full(G_OBJECT(entry), kMenuCommandKey, new MenuCommand{menu, item.offset},
                           [](gpointer command) { delete static_cast<MenuCommand*>(command); });
    g_signal_connect(entry, "activate", G_CALLBACK(+[](NautilusMenuItem* activated, gpointer) {
                       const auto* command =
                           static_cast<const MenuCommand*>(g_object_get_data(G_OBJECT(activated), kMenuCommandKey));
                       // The bridge is looked up at activation rather than captured, as the file
                       // manager may keep the item longer than the bridge lives.
                       if (FileManagerBridge* bridge = Current(); bridge != nullptr && command != nullptr) {
                         bridge->m_answers->Invoke(command->menu, command->offset);
                       }
                     }),
                     nullptr);
    nautilus_menu_append_item(submenu, entry);
    g_object_unref(entry);
  }
  // The top item holds its own reference to the submenu; the reference to the top item goes to the
  // caller with the list.
  g_object_unref(submenu);
  return g_list_append(nullptr, top);
}

// Kept without a reference, so a provider must be removed before it is destroyed. One added twice
// is signalled twice, and a single removal drops both entries.
void FileManagerBridge::AddMenuProvider(NautilusMenuProvider* provider) { m_menuProviders.push_back(provider); }

void FileManagerBridge::RemoveMenuProvider(NautilusMenuProvider* provider) { std::erase(m_menuProviders, provider); }

// Keeps both maps in step: a file has one path and one row in m_filesOfPath. The weak reference is
// taken only when the file is first seen, so the single g_object_weak_unref in the destructor is
// enough.
void FileManagerBridge::Remember(const std::string& path, NautilusFileInfo* file) {
  const auto known = m_pathOfFile.find(file);
  if (known != m_pathOfFile.end()) {
    if (known->second == path) {
      return;
    }
    // Renamed or moved: known by its new path from now on.
    for (auto [at, end] = m_filesOfPath.equal_range(known->second); at != end; ++at) {
      if (at->second == file) {
        // The erased iterator must not be advanced, hence the break; there is no second row for
        // this file to look for.
        m_filesOfPath.erase(at);
        break;
      }
    }
    known->second = path;
  } else {
    m_pathOfFile.emplace(file, path);
    g_object_weak_ref(G_OBJECT(file), &FileManagerBridge::OnFileFinalized, this);
  }
  m_filesOfPath.emplace(path, file);
}

// The object is already being torn down, so its pointer serves only as a key for removing its rows
// from both maps.
void FileManagerBridge::OnFileFinalized(gpointer data, GObject* object) {
  auto& bridge = *static_cast<FileManagerBridge*>(data);
  auto* file = reinterpret_cast<NautilusFileInfo*>(object);
  const auto known = bridge.m_pathOfFile.find(file);
  if (known == bridge.m_pathOfFile.end()) {
    return;
  }
  for (auto [at, end] = bridge.m_filesOfPath.equal_range(known->second); at != end; ++at) {
    if (at->second == file) {
      bridge.m_filesOfPath.erase(at);
      break;
    }
  }
  bridge.m_pathOfFile.erase(known);
}

void FileManagerBridge::Post(std::function<void(FileManagerBridge&)> task) {
  PostedTasks& posted = Posted();
  bool wake = false;
  {
    std::lock_guard lock(posted.lock);
    // Read under the same lock as the push: of two tasks posted in a row, the first finds the
    // queue empty and attaches a source, the second relies on it. Once that source has swapped the
    // queue out, the next task attaches a new one.
    wake = posted.tasks.empty();
    posted.tasks.push_back(std::move(task));
  }
  if (!wake) {
    return;  // the source attached for the first task runs this one too
  }
  // The tasks pass through the queue's own lock, so their hand-over is ordered for every tool that checks
  // threads; the source carries nothing and only wakes the file manager's thread. A source that runs after
  // the bridge went finds no bridge and drops the tasks.
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; this puts answers level with ordinary events, so a
  // busy main loop does not hold them back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer) -> gboolean {
        std::deque<std::function<void(FileManagerBridge&)>> tasks;
        {
          PostedTasks& queue = Posted();
          std::lock_guard lock(queue.lock);
          // Swapped out so that the tasks run without the lock; a task that leads to another Post
          // would otherwise block on it.
          tasks.swap(queue.tasks);
        }
        for (auto& task : tasks) {
          // Looked up anew for each task, in case an earlier one ended the bridge.
          if (FileManagerBridge* bridge = Current()) {
            task(*bridge);
          }
        }
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(source, m_context);
  g_source_unref(source);
}

FileManagerBridge::PostedTasks& FileManagerBridge::Posted() {
  // Never destroyed: a source may still run after the bridge went, even while the process ends.
  static PostedTasks* const posted = new PostedTasks;
  return *posted;
}

}  // namespace NautilusExt
