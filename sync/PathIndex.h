#pragma once
// The index of a sync list's entries by the exact text of one of their paths.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace HVXSync {

template <class FI>
class ListLinkEntry;

// Entries by the exact text of one of their paths (no case or separator folding). The index keeps no copy
// of a path: it reads the text from the entry, so an entry leaves the index before that text changes and
// joins it again afterwards. An empty path is never indexed. Several entries may stand under one text for a
// while (an item moved onto the path of one not yet seen gone): the first one added is found, and the others
// are found once it leaves, in the order they came.
template <class FI>
class PathIndex {
 public:
  using PathOf = const std::wstring& (*)(const ListLinkEntry<FI>&);
  explicit PathIndex(PathOf pathOf);

  void Add(ListLinkEntry<FI>* entry);
  // Removes only this entry; another entry under the same text stays.
  void Remove(const ListLinkEntry<FI>* entry);
  ListLinkEntry<FI>* Find(const std::wstring& path) const;
  // Every entry under the text, the one Find gives first.
  template <class Visit>
  void ForEachAt(const std::wstring& path, Visit visit) const {
    if (ListLinkEntry<FI>* first = Find(path)) visit(first);
    for (ListLinkEntry<FI>* waiting : m_waiting) {
      if (m_pathOf(*waiting) == path) visit(waiting);
    }
  }

 private:
  // Hashes and compares entries by their path, and finds them by a text.
  struct ByPath {
    using is_transparent = void;
    PathOf pathOf;
    std::size_t operator()(std::wstring_view path) const { return std::hash<std::wstring_view>()(path); }
    std::size_t operator()(const ListLinkEntry<FI>* entry) const { return (*this)(pathOf(*entry)); }
    std::wstring_view Text(std::wstring_view path) const { return path; }
    std::wstring_view Text(const ListLinkEntry<FI>* entry) const { return pathOf(*entry); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return Text(a) == Text(b);
    }
  };

  const PathOf m_pathOf;
  // The first entry under each text, and the rare later ones in the order they came.
  std::unordered_set<ListLinkEntry<FI>*, ByPath, ByPath> m_first;
  std::vector<ListLinkEntry<FI>*> m_waiting;
};

}  // namespace HVXSync
