#include "manager/core/ListingCaches.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/PathCompare.h"
#include "platform/Clock.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

using HVXClient::Records::DirEntry;
using Entries = std::vector<DirEntry>;

// The service's answers to a plain listing of a folder that is not there, or not for this member.
bool IsNotFound(const HVXClient::ExAPIFailure& failure) {
  return failure.GetStatusCode() == 500 && (failure.GetErrorId() == HVXClient::ErrorIds::FILE_DOES_NOT_EXIST ||
                                            failure.GetErrorId() == HVXClient::ErrorIds::OPERATION_NOT_PERMITTED);
}

std::wstring WithoutTrailingSlashes(std::wstring path) {
  while (!path.empty() && path.back() == L'/') {
    path.pop_back();
  }
  return path;
}

// The part of `path` below the folder `base` ("" for the folder itself), case ignored; nothing when the
// path lies elsewhere.
std::optional<std::wstring> PathBelow(const std::wstring& base, const std::wstring& path) {
  const std::wstring folder = WithoutTrailingSlashes(base);
  const std::wstring target = WithoutTrailingSlashes(path);
  if (target.size() < folder.size() || !Common::PathEqual()(target.substr(0, folder.size()), folder)) {
    return std::nullopt;
  }
  if (target.size() == folder.size()) {
    return std::wstring();
  }
  if (target[folder.size()] != L'/') {
    return std::nullopt;
  }
  return target.substr(folder.size() + 1);
}

std::wstring LastComponent(const std::wstring& name) {
  const std::size_t separator = name.find_last_of(L"\\/");
  return separator == std::wstring::npos ? name : name.substr(separator + 1);
}

bool HoldsFolder(const Entries& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const DirEntry& entry) { return entry.type == DirEntry::kFolder; });
}

// The entries of the folder `relative` below the tree's top ("a/b"), each named by its last component;
// nothing when the tree does not hold that folder.
std::optional<Entries> FolderInTree(const Entries& tree, const std::wstring& relative) {
  const Entries* level = &tree;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find(L'/', start);
    if (end == std::wstring::npos) {
      end = relative.size();
    }
    const std::wstring component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty()) {
      continue;
    }
    const Entries* next = nullptr;
    for (const DirEntry& entry : *level) {
      if (entry.type == DirEntry::kFolder && Common::PathEqual()(LastComponent(entry.entryName), component)) {
        next = &entry.entries;
        break;
      }
    }
    if (next == nullptr) {
      return std::nullopt;
    }
    level = next;
  }
  Entries answer;
  answer.reserve(level->size());
  for (const DirEntry& entry : *level) {
    answer.push_back(entry.WithFileNameOnly());
  }
  return answer;
}

}  // namespace

// The end of a fast listing: hands it to the caches while they exist.
class ListingCaches::FastDirCompletion final : public Common::Completion {
 public:
  FastDirCompletion(std::weak_ptr<ListingCaches> caches, std::uint64_t number, std::uint64_t generation,
                    CHVXReqDir request, std::function<Entries()> entries)
      : m_caches(std::move(caches)),
        m_number(number),
        m_generation(generation),
        m_request(std::move(request)),
        m_entries(std::move(entries)) {}

  void OnComplete(Common::Operation* operation, int mode) override {
    if (const std::shared_ptr<ListingCaches> caches = m_caches.lock()) {
      caches->OnFastListingComplete(m_number, m_generation, m_request, *operation, m_entries, mode);
    }
  }

 private:
  const std::weak_ptr<ListingCaches> m_caches;
  const std::uint64_t m_number;
  const std::uint64_t m_generation;
  const CHVXReqDir m_request;
  const std::function<Entries()> m_entries;
};

std::shared_ptr<ListingCaches> ListingCaches::Create(ListingSource& source) {
  return std::shared_ptr<ListingCaches>(new ListingCaches(source));
}

ListingCaches::ListingCaches(ListingSource& source) : m_source(source) {}

ListingCaches::~ListingCaches() { Stop(); }

std::shared_ptr<CHVXRequestBase> ListingCaches::Dir(const CHVXReqDir& request) { return ListPlain(request).answer; }

ListingCaches::PlainListing ListingCaches::ListPlain(const CHVXReqDir& request) {
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(m_dirLock);
    const DWORD now = Platform::GetTickCount();
    for (auto entry = m_dirCache.begin(); entry != m_dirCache.end();) {
      entry = IsTooOld(now, entry->second.stamp, kDirLifetime) ? m_dirCache.erase(entry) : std::next(entry);
    }
    if (const auto hit = m_dirCache.find(request); hit != m_dirCache.end()) {
      return {hit->second.answer, true};
    }
    generation = m_dirGeneration;
  }
  Entries entries;
  try {
    entries = m_source.ListFolder(request.m_filespaceId, request.m_path);
  } catch (const HVXClient::ExAPIFailure& failure) {
    if (!IsNotFound(failure)) {
      throw;
    }
    return {std::make_shared<DirAnswer>(), false};
  }
  auto answer = std::make_shared<DirAnswer>(HVXClient::Records::DirEntryList{std::move(entries)});
  std::lock_guard<std::mutex> lock(m_dirLock);
  if (generation == m_dirGeneration) {
    m_dirCache[request] = Entry{Platform::GetTickCount(), answer};
  }
  return {answer, true};
}

std::shared_ptr<CHVXRequestBase> ListingCaches::FastDir(const CHVXReqDir& request) {
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(m_fastLock);
    if (std::shared_ptr<DirAnswer> answer = FindInFastCache(request)) {
      return answer;
    }
    generation = m_fastGeneration;
  }
  const PlainListing plain = ListPlain(request);
  if (!plain.found) {
    // Not there, or not for this member: a tree of it would fail the same way.
    return plain.answer;
  }
  // An empty listing is also the answer of a manager without a login (and so without an open-file cache):
  // the fast listing's start tells the two apart, as it raises Common::ExAbort without a login, and the tree
  // of an empty folder costs little.
  const Entries& entries = plain.answer->m_result.entries;
  if (!entries.empty() && !HoldsFolder(entries)) {
    // With no folder in it the plain listing is the folder's whole tree: it serves as the fast listing, and
    // the service lists the folder once.
    std::lock_guard<std::mutex> lock(m_fastLock);
    if (generation == m_fastGeneration) {
      m_fastCache[request] = Entry{Platform::GetTickCount(), plain.answer, true};
    }
    return plain.answer;
  }
  // Only now: begun before, the tree ran beside the plain listing of the same folder and slowed the answer
  // the person waits for.
  StartFastListing(request);
  return plain.answer;
}

std::shared_ptr<ListingCaches::DirAnswer> ListingCaches::FindInFastCache(const CHVXReqDir& request) {
  const DWORD now = Platform::GetTickCount();
  for (auto entry = m_fastCache.begin(); entry != m_fastCache.end();) {
    if (IsTooOld(now, entry->second.stamp, kFastLifetime)) {
      entry = m_fastCache.erase(entry);
      continue;
    }
    const CHVXReqDir& cached = entry->first;
    if (cached.m_filespaceId == request.m_filespaceId) {
      if (const std::optional<std::wstring> below = PathBelow(cached.m_path, request.m_path)) {
        if (entry->second.plain) {
          // No folder below it: only the folder itself is held.
          return below->empty() ? entry->second.answer : nullptr;
        }
        // A folder the tree does not hold: the plain listing says what is there now.
        std::optional<Entries> entries = FolderInTree(entry->second.answer->m_result.entries, *below);
        return entries ? std::make_shared<DirAnswer>(HVXClient::Records::DirEntryList{std::move(*entries)}) : nullptr;
      }
    }
    ++entry;
  }
  return nullptr;
}

void ListingCaches::StartFastListing(const CHVXReqDir& request) {
  std::uint64_t number;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(m_fastLock);
    if (m_fastOperation || m_fastStarting || m_stopped) {
      return;
    }
    m_fastStarting = true;
    number = ++m_fastNumber;
    generation = m_fastGeneration;
  }
  // Made without the lock: making it may wait for a login in progress, and the login empties the caches.
  ListingSource::TreeListing listing;
  try {
    listing = m_source.CreateTreeListing(request);
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_fastLock);
    m_fastStarting = false;
    throw;
  }
  auto completion =
      std::make_shared<FastDirCompletion>(weak_from_this(), number, generation, request, std::move(listing.entries));
  {
    std::lock_guard<std::mutex> lock(m_fastLock);
    m_fastStarting = false;
    if (m_stopped) {
      return;
    }
    m_fastOperation = listing.operation;
  }
  try {
    listing.operation->Begin(completion);
  } catch (...) {
    // It never began: no completion comes.
    std::lock_guard<std::mutex> lock(m_fastLock);
    if (m_fastNumber == number) {
      m_garbage.push_back(std::move(m_fastOperation));
    }
    throw;
  }
}

void ListingCaches::OnFastListingComplete(std::uint64_t number, std::uint64_t generation, const CHVXReqDir& request,
                                          Common::Operation& operation, const std::function<Entries()>& entries,
                                          int mode) {
  // Listings that finished earlier may go now, unless this completion came inside Begin (its caller may
  // still be inside another listing's Begin).
  std::deque<std::shared_ptr<Common::Operation>> freed;
  if (mode != Common::kCompletedInBegin) {
    std::lock_guard<std::mutex> lock(m_fastLock);
    freed.swap(m_garbage);
  }
  freed.clear();

  std::shared_ptr<DirAnswer> answer;
  try {
    operation.End();
    answer = std::make_shared<DirAnswer>(HVXClient::Records::DirEntryList{entries()});
  } catch (const Common::Exception&) {
    // A failed fast listing leaves no entry; the next request starts another.
  }
  std::lock_guard<std::mutex> lock(m_fastLock);
  if (!m_fastOperation || m_fastNumber != number) {
    // Stopped meanwhile: Stop holds the operation.
    return;
  }
  if (answer && generation == m_fastGeneration) {
    m_fastCache[request] = Entry{Platform::GetTickCount(), std::move(answer)};
  }
  // Never freed inside its own completion.
  m_garbage.push_back(std::move(m_fastOperation));
}

std::shared_ptr<CHVXRequestBase> ListingCaches::GetOrganizations() {
  {
    std::lock_guard<std::mutex> lock(m_organizationsLock);
    if (m_organizations) {
      if (!IsTooOld(Platform::GetTickCount(), m_organizationsStamp, kOrganizationsLifetime)) {
        return m_organizations;
      }
      m_organizations.reset();
    }
  }
  auto answer = std::make_shared<OrganizationsAnswer>(m_source.ListOrganizations());
  std::lock_guard<std::mutex> lock(m_organizationsLock);
  m_organizations = answer;
  m_organizationsStamp = Platform::GetTickCount();
  return answer;
}

void ListingCaches::Invalidate() {
  {
    std::lock_guard<std::mutex> lock(m_dirLock);
    m_dirCache.clear();
    ++m_dirGeneration;
  }
  std::lock_guard<std::mutex> lock(m_fastLock);
  m_fastCache.clear();
  ++m_fastGeneration;
}

void ListingCaches::Stop() {
  std::shared_ptr<Common::Operation> running;
  std::deque<std::shared_ptr<Common::Operation>> garbage;
  {
    std::lock_guard<std::mutex> lock(m_fastLock);
    m_stopped = true;
    running = std::move(m_fastOperation);
    garbage.swap(m_garbage);
  }
  if (running) {
    running->Abort();
    // Kept until the caches go: its completion may be running on the web client's thread and still read
    // the listing's result, and that completion holds the caches while it runs.
    std::lock_guard<std::mutex> lock(m_fastLock);
    m_abortedListing = std::move(running);
  }
  // Without the lock: destroying a finished listing may wait for its end, and its completion takes the lock.
}
