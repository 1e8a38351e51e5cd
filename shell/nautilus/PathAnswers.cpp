#include "shell/nautilus/PathAnswers.h"

#include <filesystem>
#include <vector>

#include "common/Text.h"
#include "shell/com/ChangeNotify.h"
#include "shell/com/ShellSite.h"
#include "shell/shlext/ShellExtClientManager.h"

namespace NautilusExt {
namespace {

// Hands the hub's notices to the answers until they go; a notice being delivered when they go finishes
// first.
class NoticeForwarder final : public Com::ChangeNoticeSink {
 public:
  explicit NoticeForwarder(PathAnswers* answers) : m_answers(answers) {}

  void OnChangeNotice(const Com::ChangeNotice& notice) override {
    std::lock_guard lock(m_lock);
    if (m_answers != nullptr) {
      m_answers->OnChangeNotice(notice);
    }
  }
  void Detach() {
    std::lock_guard lock(m_lock);
    m_answers = nullptr;
  }

 private:
  std::mutex m_lock;
  PathAnswers* m_answers;  // guarded by m_lock
};

std::string ParentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

bool IsAffected(const std::string& candidate, const std::string& path, bool items) {
  return candidate == path || (items && ParentOf(candidate) == path);
}

}  // namespace

PathAnswers::PathAnswers(Listener listener) : m_listener(std::move(listener)) {
  m_sink = std::make_shared<NoticeForwarder>(this);
  Com::Site().Notices().InstallSink(m_sink);
}

PathAnswers::~PathAnswers() {
  Com::Site().Notices().InstallSink(nullptr);
  static_cast<NoticeForwarder&>(*m_sink).Detach();
  // The file manager is going: the question the worker is asking ends now instead of at its limit (and
  // every later one at once), so the join below never waits for the manager.
  CHVXShellExtClientManager::CancelProcessRequests();
  m_worker.Stop();
}

std::optional<std::string> PathAnswers::KnownEmblem(const std::string& path) {
  std::lock_guard lock(m_lock);
  const auto found = m_emblems.find(path);
  if (found == m_emblems.end()) {
    return std::nullopt;
  }
  return found->second;
}

void PathAnswers::AskEmblem(const std::string& path) {
  {
    std::lock_guard lock(m_lock);
    if (!m_askingEmblems.insert(path).second) {
      return;  // its answer completes every update that waits for it
    }
  }
  m_worker.Post("emblem " + path, [this, path] {
    std::string emblem;
    bool current = false;
    // A change notice that arrives while the manager is asked may make the answer old: asked again, a few
    // times at most under a storm of notices (the answer is then passed on but not kept).
    for (int attempt = 0; attempt < kAttemptsAcrossNotices && !current; ++attempt) {
      unsigned long noticesBefore = 0;
      {
        std::lock_guard lock(m_lock);
        noticesBefore = m_notices;
      }
      emblem = AskIdentifiers(path);
      std::lock_guard lock(m_lock);
      current = m_notices == noticesBefore;
    }
    {
      std::lock_guard lock(m_lock);
      m_askingEmblems.erase(path);
      if (current) {
        if (m_emblems.size() >= kMaxAnswers) {
          m_emblems.clear();
        }
        m_emblems[path] = emblem;
      }
    }
    m_listener.emblemAnswered(path, emblem);
  });
}

std::string PathAnswers::AskIdentifiers(const std::string& path) {
  try {
    if (!m_overlays) {
      m_overlays.emplace();
    }
    return m_overlays->EmblemOf(Common::FromFileNameBytes(path));
  } catch (...) {
    // No emblem; the file manager still hears the answer, or it would wait for it forever.
    return {};
  }
}

std::shared_ptr<const FolderMenu> PathAnswers::KnownMenu(const std::string& folder) {
  std::shared_ptr<const FolderMenu> menu;
  bool old = false;
  {
    std::lock_guard lock(m_lock);
    const auto found = m_menus.find(folder);
    if (found == m_menus.end()) {
      return nullptr;
    }
    menu = found->second.menu;
    old = std::chrono::steady_clock::now() - found->second.asked > kMenuLifetime;
  }
  if (old) {
    AskMenu(folder);
  }
  return menu;
}

bool PathAnswers::HasMenu(const std::string& folder) {
  std::lock_guard lock(m_lock);
  return m_menus.count(folder) != 0;
}

void PathAnswers::AskMenu(const std::string& folder) {
  m_worker.Post(
      "menu " + folder,
      [this, folder] {
        std::shared_ptr<const FolderMenu> menu;
        try {
          menu = FolderMenu::Query(Common::FromFileNameBytes(folder));
        } catch (...) {
          return;  // the menu shown so far stays
        }
        {
          std::lock_guard lock(m_lock);
          if (m_menus.size() >= kMaxAnswers) {
            m_menus.clear();
          }
          m_menus[folder] = {std::move(menu), std::chrono::steady_clock::now()};
        }
        m_listener.menuAnswered(folder);
      },
      AnswerWorker::Priority::kAhead);
}

void PathAnswers::Invoke(std::shared_ptr<const FolderMenu> menu, Com::UINT offset) {
  m_worker.Post({}, [menu = std::move(menu), offset] {
    try {
      menu->Invoke(offset);
    } catch (...) {
      // The command's own worker reports nothing either: a failed command changes nothing.
    }
  });
}

void PathAnswers::OnChangeNotice(const Com::ChangeNotice& notice) {
  if (notice.event == Com::SHCNE_ASSOCCHANGED) {
    ForgetEverything();
    return;
  }
  const bool items = notice.event == Com::SHCNE_UPDATEDIR;
  for (const Com::ChangeItem* item : {&notice.first, &notice.second}) {
    if (item->kind == Com::ChangeItem::Kind::Path && !item->path.empty()) {
      ForgetChanged(Common::ToFileNameBytes(item->path), items);
    }
  }
}

void PathAnswers::ForgetChanged(const std::string& path, bool items) {
  std::vector<std::string> menusToAsk;
  {
    std::lock_guard lock(m_lock);
    ++m_notices;
    std::erase_if(m_emblems, [&](const auto& entry) { return IsAffected(entry.first, path, items); });
    for (const auto& entry : m_menus) {
      if (IsAffected(entry.first, path, items)) {
        menusToAsk.push_back(entry.first);
      }
    }
  }
  for (const std::string& folder : menusToAsk) {
    AskMenu(folder);
  }
  m_listener.changed(path, items);
}

void PathAnswers::ForgetEverything() {
  {
    std::lock_guard lock(m_lock);
    ++m_notices;
    m_emblems.clear();
    for (auto& entry : m_menus) {
      entry.second.asked = std::chrono::steady_clock::time_point::min();
    }
  }
  m_listener.everythingChanged();
}

}  // namespace NautilusExt
