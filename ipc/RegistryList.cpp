/*
 * Converts between a vector of entries and one separator-joined string held under a user value.
 * Loading goes through Parse, saving through TrimAndJoin, and Add runs both inside a single update
 * of the store. TrimToMax is applied in both directions, so a stored list that is too long is also
 * cut when read. Entries run from oldest to newest, which is why trimming takes from the front and
 * adding appends at the back.
 */
#include "ipc/RegistryList.h"

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryPrimitives.h"
#include "ipc/RegistryValues.h"
#include "platform/SystemError.h"

namespace {
constexpr wchar_t kSeparator = L'|';
}  // namespace

CRegistryList::CRegistryList(IRegistryAccessor* accessor, std::wstring valueName, int maxCount)
    : m_accessor(accessor), m_valueName(std::move(valueName)), m_maxCount(maxCount) {}

void CRegistryList::Load(std::vector<std::wstring>& list) const {
  Parse(m_accessor->ReadUserString(m_valueName, std::wstring()), list);
}

void CRegistryList::Save(std::vector<std::wstring>& list) const {
  m_accessor->WriteUserString(m_valueName, TrimAndJoin(list));
}

void CRegistryList::Add(const std::wstring& entry) const {
  // Checked before the store is touched, and even when the maximum is 0, where trimming would drop
  // the entry before Join could refuse it.
  if (entry.find(kSeparator) != std::wstring::npos) {
    throw ExRegistryError(ExRegistryError::SetValue, Platform::kErrorInvalidParameter, m_valueName);
  }
  // Read, append and write in one transaction: an entry added meanwhile by another process is kept.
  m_accessor->UpdateUserString(m_valueName, [this, &entry](const std::wstring& current) {
    std::vector<std::wstring> list;
    Parse(current, list);
    list.push_back(entry);
    return TrimAndJoin(list);
  });
}

void CRegistryList::TrimToMax(std::vector<std::wstring>& list) const {
  // A negative maximum counts as 0; cast directly it would become a huge unsigned number and
  // nothing would be trimmed. With 7 entries and a maximum of 5, the first 2 are erased.
  const std::size_t maxCount = m_maxCount > 0 ? static_cast<std::size_t>(m_maxCount) : 0;
  if (list.size() > maxCount) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - maxCount));
  }
}

void CRegistryList::Parse(const std::wstring& text, std::vector<std::wstring>& list) const {
  std::wstring::size_type start = 0;
  // For "a||b" the pieces are "a", an empty one that is skipped, and "b". The last piece ends at
  // text.size(), so `start` becomes size + 1 and the loop stops; an empty text takes one pass and
  // adds nothing.
  while (start <= text.size()) {
    std::wstring::size_type end = text.find(kSeparator, start);
    if (end == std::wstring::npos) {
      end = text.size();
    }
    if (end > start) {
      list.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  // Entries the caller already had in `list` count towards the maximum and, standing in front, are
  // dropped first.
  TrimToMax(list);
}

std::wstring CRegistryList::TrimAndJoin(std::vector<std::wstring>& list) const {
  TrimToMax(list);
  std::wstring text = Join(list);
  // A stored text longer than a string read takes could never be loaded again, and the next Add would
  // start over from an empty list: drop the oldest entries until it fits.
  while (Common::ToUtf16(text).size() * 2 + 2 > kRegistryStringBufferBytes) {
    if (list.size() <= 1) {
      throw ExRegistryError(ExRegistryError::SetValue, Platform::kErrorInvalidParameter, m_valueName);
    }
    list.erase(list.begin());
    text = Join(list);
  }
  return text;
}

std::wstring CRegistryList::Join(const std::vector<std::wstring>& list) const {
  std::wstring text;
  for (const std::wstring& entry : list) {
    // A separator inside an entry would split it at the next Parse, so the join stops before any
    // text is returned for writing.
    if (entry.find(kSeparator) != std::wstring::npos) {
      throw ExRegistryError(ExRegistryError::SetValue, Platform::kErrorInvalidParameter, m_valueName);
    }
    text += entry;
    text += kSeparator;
  }
  // Removes the separator after the last entry, along with those left by empty entries at the end:
  // "a", "b", "" gives "a|b||" and then "a|b".
  while (!text.empty() && text.back() == kSeparator) {
    text.pop_back();
  }
  return text;
}

CHVXRecentList::CHVXRecentList(IRegistryAccessor* accessor)
    : CRegistryList(accessor, RegistryValues::kRecentFileList.name, RegistryValues::kRecentFileListMaxCount) {}
