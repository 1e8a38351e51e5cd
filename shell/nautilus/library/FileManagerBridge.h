#pragma once
// What GNOME Files asks the extension, answered on its own thread from what the extension knows
// (PathAnswers):
// - a file's info: its emblem when known (the operation is complete); otherwise "in progress", and the
//   operation completes on this thread when the worker's answer arrives. Folders' menus are asked for
//   on the way, so a right click finds them known;
// - the items of the menu of one folder, or of the background of the folder shown: the folder menu of
//   hvxshlext as a submenu titled with the product's name; activating an item invokes it on the worker;
// - a change notice of hvxshlext makes the file manager ask again about the files it names (their
//   extension info is invalidated).
//
// Threads: every member on the thread that owns `context` (the file manager's main thread). Answers and
// notices that arrive on other threads are posted to it; one that arrives after the bridge is gone is
// dropped.

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib-object.h>
// The module's entry points are declared without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

#include "shell/nautilus/PathAnswers.h"

namespace NautilusExt {

class FileManagerBridge {
 public:
  explicit FileManagerBridge(GMainContext* context);
  ~FileManagerBridge();
  FileManagerBridge(const FileManagerBridge&) = delete;
  FileManagerBridge& operator=(const FileManagerBridge&) = delete;

  // The bridge of the loaded extension, or null.
  static FileManagerBridge* Current();

  NautilusOperationResult UpdateFileInfo(NautilusInfoProvider* provider, NautilusFileInfo* file,
                                         GClosure* updateComplete, NautilusOperationHandle** handle);
  void CancelUpdate(NautilusOperationHandle* handle);
  GList* FileItems(GList* files);
  GList* BackgroundItems(NautilusFileInfo* folder);

  // The providers told when a menu changes (their items-updated signal).
  void AddMenuProvider(NautilusMenuProvider* provider);
  void RemoveMenuProvider(NautilusMenuProvider* provider);

 private:
  struct PendingUpdate {
    NautilusInfoProvider* provider;
    NautilusFileInfo* file;    // a reference
    GClosure* updateComplete;  // a reference
    std::string path;
  };

  GList* MenuItems(const std::string& folder, const char* name);
  void OnEmblemAnswered(const std::string& path, const std::string& emblem);
  void OnMenuAnswered();
  void OnChanged(const std::string& path, bool items);
  void OnEverythingChanged();
  void Invalidate(const std::vector<NautilusFileInfo*>& files);
  // Remembers `file` under `path`, to invalidate it when a notice names the path.
  void Remember(const std::string& path, NautilusFileInfo* file);
  static void OnFileFinalized(gpointer bridge, GObject* file);
  // Runs `task` on the bridge's thread, later, if the bridge still exists then.
  void Post(std::function<void(FileManagerBridge&)> task);

  // What other threads hand the bridge's thread, until its source runs.
  struct PostedTasks {
    std::mutex lock;
    std::deque<std::function<void(FileManagerBridge&)>> tasks;  // guarded by lock
  };

  static PostedTasks& Posted();

  GMainContext* const m_context;  // a reference
  std::list<PendingUpdate> m_pending;
  std::map<NautilusFileInfo*, std::string> m_pathOfFile;  // weakly referenced files
  std::multimap<std::string, NautilusFileInfo*> m_filesOfPath;
  std::vector<NautilusMenuProvider*> m_menuProviders;

  std::unique_ptr<PathAnswers> m_answers;  // last: its worker stops before the members above go
};

}  // namespace NautilusExt
