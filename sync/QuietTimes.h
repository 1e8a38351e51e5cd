#pragma once
// The quiet times of a sync list's items: a change of an item observed changing lately waits until the
// item has been quiet for a while (a file being written is not sent half done), and so do the changes below
// a folder that waits. Each item waits on its own, so one busy file holds back no other, and one that never
// goes quiet is sent at the latest a limit after its changes began. Deletions wait together: while items keep
// going (a tree being deleted, which may take longer than the quiet time), none of them is sent, so a mirror
// folder deleted whole is found gone before anything it held is deleted on the service.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/FileUtils.h"

namespace HVXSync {

// The items observed changing lately, by their entry. Not synchronized: the list's lock guards it, as it
// guards the entries.
template <class Entry>
class QuietTimes {
 public:
  using OnLimit = std::function<void(const std::wstring& path)>;

  // Keeps the stretches of changes from now on, with the limit after which an item that never goes quiet
  // is sent as it is; `onLimit` hears of each such item, with its path.
  void Keep(std::chrono::milliseconds limit, OnLimit onLimit) {
    m_keeps = true;
    m_limit = limit;
    m_onLimit = std::move(onLimit);
  }
  bool Keeps() const { return m_keeps; }
  const OnLimit& GetOnLimit() const { return m_onLimit; }

  // The entry's item was observed changing at `now`: a stretch begins, or the one under way goes on.
  void Note(const Entry* entry, boost::posix_time::ptime now) {
    const auto [stretch, began] = m_unquiet.try_emplace(entry, Stretch{now, now});
    if (!began) stretch->second.last = now;
  }
  void Forget(const Entry* entry) { m_unquiet.erase(entry); }
  // An item was observed gone at `now`: the stretch of deletions begins, or the one under way goes on.
  void NoteDeletion(boost::posix_time::ptime now) {
    if (m_deletions) {
      m_deletions->last = now;
    } else {
      m_deletions = Stretch{now, now};
    }
  }

  // Of `changes`, those whose item was not quiet for `quiet` by `now` join `held`, and so does what lies
  // below a folder that waits. One whose stretch lasted the limit is sent (its path joins `overdue`, unless
  // it is held for another reason) and a new stretch begins. Stretches quiet long enough end; all of them
  // do when `quiet` is 0.
  void Hold(const std::vector<Entry*>& changes, boost::posix_time::ptime now, std::chrono::milliseconds quiet,
            std::unordered_set<const Entry*>& held, std::vector<std::wstring>& overdue) {
    const auto quietFor = boost::posix_time::milliseconds(quiet.count());
    std::erase_if(m_unquiet,
                  [&](const auto& stretch) { return quiet.count() <= 0 || now - stretch.second.last >= quietFor; });
    if (m_deletions && (quiet.count() <= 0 || now - m_deletions->last >= quietFor)) m_deletions.reset();
    const auto limit = boost::posix_time::milliseconds(m_limit.count());
    if (m_deletions) HoldDeletions(changes, now, limit, held);
    if (quiet.count() <= 0 || m_unquiet.empty()) return;
    std::vector<std::wstring> waitingFolders;
    for (Entry* entry : changes) {
      const auto stretch = m_unquiet.find(entry);
      if (stretch == m_unquiet.end() || entry->IsQueued()) continue;
      if (m_limit.count() > 0 && now - stretch->second.first >= limit) {
        // Never quiet: sent as it is now, and the next stretch begins.
        if (held.count(entry) == 0)
          overdue.push_back(entry->GetPath().empty() ? entry->GetOldPath() : entry->GetPath());
        stretch->second.first = now;
        continue;
      }
      held.insert(entry);
      if (entry->IsDirectory() && entry->Current().IsValid()) waitingFolders.push_back(entry->GetPath());
    }
    if (waitingFolders.empty()) return;
    for (Entry* entry : changes) {
      const std::wstring& path = entry->Current().IsValid() ? entry->Current().path : entry->Previous().path;
      for (const std::wstring& folder : waitingFolders) {
        if (Common::FileUtils::IsSameOrSubPath(folder, path, Common::kLocalSeparator) && path != folder) {
          held.insert(entry);
        }
      }
    }
  }

 private:
  // When an item's stretch of changes began, and its last change.
  struct Stretch {
    boost::posix_time::ptime first;
    boost::posix_time::ptime last;
  };
  // While deletions keep coming, every deletion waits, up to the limit after the first of them.
  void HoldDeletions(const std::vector<Entry*>& changes, boost::posix_time::ptime now,
                     boost::posix_time::time_duration limit, std::unordered_set<const Entry*>& held) {
    if (m_limit.count() > 0 && now - m_deletions->first >= limit) {
      m_deletions->first = now;
      return;
    }
    for (Entry* entry : changes) {
      if (!entry->Current().IsValid() && !entry->IsQueued()) held.insert(entry);
    }
  }

  std::unordered_map<const Entry*, Stretch> m_unquiet;
  std::optional<Stretch> m_deletions;  // the items seen gone lately
  bool m_keeps = false;
  std::chrono::milliseconds m_limit{0};
  OnLimit m_onLimit;
};

}  // namespace HVXSync
