#pragma once
// What the extension knows about paths, and how it learns more without making the file manager wait:
// - the emblem of a path and the folder menu of a folder, answered from what was already asked; a path not
//   asked yet is asked on the worker (AnswerWorker), and the listener hears when the answer is there;
// - shell change notices that hvxshlext raises when the manager reports a change (a synchronization added
//   or removed, a synchronized folder that changed) forget the answers of the paths they name (and of a
//   folder's items, for "update folder"), and the listener hears which paths the file manager should ask
//   about again. Menus the notices name are asked again at once and shown as they were meanwhile. A
//   notice that associations changed (a member logged in, a synchronization added or removed) forgets
//   every emblem and makes every menu old.
//
// Paths are the bytes of local file names, as the file manager gives them.
//
// Threads: the Known*/Ask*/Invoke calls from the file manager's thread, never waiting for the manager.
// The listener is called on the worker (answers) or on the notice hub's delivery thread (changes): it
// must pass what it hears on to the file manager's thread and return. The destructor stops the notices,
// ends the running question (and every later request of hvxshlext's client in the process, for good: the
// extension is going) and joins the worker, so it never waits for the manager; no listener call follows
// it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/com/ChangeNotify.h"
#include "shell/nautilus/AnswerWorker.h"
#include "shell/nautilus/FolderMenu.h"
#include "shell/nautilus/OverlayEmblems.h"

namespace NautilusExt {

class PathAnswers {
 public:
  // A menu older than this is shown and asked again, so a changed limit or organization shows soon.
  static constexpr std::chrono::milliseconds kMenuLifetime{2000};
  // At most this many answers of each kind are kept; a full map starts over.
  static constexpr std::size_t kMaxAnswers = 4096;
  // How often an emblem is asked again when change notices keep arriving while it is asked.
  static constexpr int kAttemptsAcrossNotices = 3;

  struct Listener {
    // `path` has its emblem now (empty: none).
    std::function<void(const std::string& path, const std::string& emblem)> emblemAnswered;
    // `folder` has a (new) menu.
    std::function<void(const std::string& folder)> menuAnswered;
    // `path` changed; with `items`, the items of the folder `path` too.
    std::function<void(const std::string& path, bool items)> changed;
    // Every path may have changed.
    std::function<void()> everythingChanged;
  };

  explicit PathAnswers(Listener listener);
  ~PathAnswers();
  PathAnswers(const PathAnswers&) = delete;
  PathAnswers& operator=(const PathAnswers&) = delete;

  // The emblem already known for `path` ("" for none), or nothing when it was not asked yet.
  std::optional<std::string> KnownEmblem(const std::string& path);
  // Asks for the emblem of `path` on the worker, unless a question about it is on its way; emblemAnswered
  // follows.
  void AskEmblem(const std::string& path);

  // The menu already known for `folder`, or null. A menu older than kMenuLifetime is asked again.
  std::shared_ptr<const FolderMenu> KnownMenu(const std::string& folder);
  // Whether a menu of `folder` is known, however old (a question on the way does not count).
  bool HasMenu(const std::string& folder);
  // Asks for the menu of `folder` on the worker; menuAnswered follows.
  void AskMenu(const std::string& folder);
  // Invokes item `offset` of `menu` on the worker.
  void Invoke(std::shared_ptr<const FolderMenu> menu, Com::UINT offset);

  // A change notice of the process's hub (the installed sink calls it).
  void OnChangeNotice(const Com::ChangeNotice& notice);

 private:
  struct KnownMenuEntry {
    std::shared_ptr<const FolderMenu> menu;
    std::chrono::steady_clock::time_point asked;
  };
  // The emblem hvxshlext's identifiers give `path`. Worker thread.
  std::string AskIdentifiers(const std::string& path);
  void ForgetChanged(const std::string& path, bool items);
  void ForgetEverything();

  const Listener m_listener;

  std::mutex m_lock;
  // Guarded by m_lock.
  std::map<std::string, std::string> m_emblems;
  std::set<std::string> m_askingEmblems;  // queued or being asked
  std::map<std::string, KnownMenuEntry> m_menus;
  // Counts the change notices: an answer asked before a notice arrived is passed on but not kept.
  unsigned long m_notices = 0;

  // Worker thread only.
  std::optional<OverlayEmblems> m_overlays;

  std::shared_ptr<Com::ChangeNoticeSink> m_sink;
  AnswerWorker m_worker;  // last: stopped first
};

}  // namespace NautilusExt
