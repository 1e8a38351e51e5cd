#pragma once
// A short most-recent list kept in one user string value: the entries oldest first, separated by "|".
//
// Any thread; the list holds no state beyond its settings. `Add` is one transaction of the settings
// store, so entries added at once by several threads or processes are all kept (up to the maximum).

#include <string>
#include <vector>

class IRegistryAccessor;

class CRegistryList {
 public:
  // `accessor` is not owned and must outlive the list.
  CRegistryList(IRegistryAccessor* accessor, std::wstring valueName, int maxCount);
  virtual ~CRegistryList() = default;

  // Appends the stored entries (empty pieces skipped) to `list`, then trims it. A missing or unreadable
  // value is an empty list. Never throws a registry error.
  void Load(std::vector<std::wstring>& list) const;

  // Trims `list` and stores it. The oldest entries are dropped too while the stored text would be longer
  // than a string read takes (20480 bytes), so the list can always be loaded again. An entry containing "|"
  // would come back as two entries, and one entry may be too long on its own: the whole list is then
  // refused with ExRegistryError (reason 2, error 87) and nothing is written. Write failures propagate.
  void Save(std::vector<std::wstring>& list) const;

  // Appends `entry` (also when the list already holds it) as the newest entry and stores the list, dropping
  // the oldest entries beyond the maximum or the read size. Entries are refused as by Save.
  void Add(const std::wstring& entry) const;

  // Removes the oldest entries while there are more than the maximum.
  void TrimToMax(std::vector<std::wstring>& list) const;

 private:
  void Parse(const std::wstring& text, std::vector<std::wstring>& list) const;
  std::wstring TrimAndJoin(std::vector<std::wstring>& list) const;
  std::wstring Join(const std::vector<std::wstring>& list) const;

  IRegistryAccessor* const m_accessor;
  const std::wstring m_valueName;
  const int m_maxCount;
};

// The manager's most recent files: "RecentFileList", at most 5.
class CHVXRecentList final : public CRegistryList {
 public:
  explicit CHVXRecentList(IRegistryAccessor* accessor);
};
