#include "sync/PathIndex.h"

#include <algorithm>

#include "sync/FileInfo.h"

namespace HVXSync {

template <class FI>
PathIndex<FI>::PathIndex(PathOf pathOf) : m_pathOf(pathOf), m_first(0, ByPath{pathOf}, ByPath{pathOf}) {
  // A look-up is rare (an event, not a pass) and compares the stored hashes first: a few entries per
  // bucket cost it little, and a bucket per entry would cost the index a quarter of its memory.
  m_first.max_load_factor(4);
}

template <class FI>
void PathIndex<FI>::Add(ListLinkEntry<FI>* entry) {
  const std::wstring_view path = m_pathOf(*entry);
  if (path.empty()) return;
  const auto [first, added] = m_first.insert(entry);
  if (added || *first == entry) return;
  if (std::find(m_waiting.begin(), m_waiting.end(), entry) == m_waiting.end()) m_waiting.push_back(entry);
}

template <class FI>
void PathIndex<FI>::Remove(const ListLinkEntry<FI>* entry) {
  const std::wstring_view path = m_pathOf(*entry);
  const auto first = m_first.find(path);
  if (first == m_first.end()) return;
  if (*first != entry) {
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), entry), m_waiting.end());
    return;
  }
  m_first.erase(first);
  const auto next = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [&](const ListLinkEntry<FI>* waiting) { return m_pathOf(*waiting) == path; });
  if (next == m_waiting.end()) return;
  m_first.insert(*next);
  m_waiting.erase(next);
}

template <class FI>
ListLinkEntry<FI>* PathIndex<FI>::Find(const std::wstring& path) const {
  const auto found = m_first.find(std::wstring_view(path));
  return found == m_first.end() ? nullptr : *found;
}

template class PathIndex<LocalFileInfo>;
template class PathIndex<RemoteFileInfo>;

}  // namespace HVXSync
