#include "sync/simplesync/ServiceActions.h"

#include <stdexcept>

#include "sync/simplesync/Downloads.h"
#include "sync/simplesync/Listings.h"

namespace SimpleSync {

ServiceActions::ServiceActions(std::shared_ptr<CacheService> service) : m_service(std::move(service)) {
  if (!m_service) throw std::invalid_argument("ServiceActions needs the service");
}

ServiceActions::~ServiceActions() = default;

void ServiceActions::StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) {
  std::make_shared<ActionCheck>(engine, *this, state, checkOnly)->Start();
}

void ServiceActions::StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) {
  std::make_shared<ActionDir>(engine, *this, folder, listingOnly)->Start();
}

void ServiceActions::EnsurePlaceholder(SimpleSync& engine, const FileKey& key) {
  std::make_shared<ActionEntryHelper>(engine, *this)->EnsurePlaceholder(key);
}

void ServiceActions::EnsureFolder(SimpleSync& engine, const FileKey& key) {
  std::make_shared<ActionEntryHelper>(engine, *this)->EnsureFolder(key);
}

void ServiceActions::StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) {
  state->pending = true;
}

void ServiceActions::HandleChanges(SimpleSync& engine,
                                   const std::vector<Common::DirectoryChanges::Notification>& records) {}

void ServiceActions::AddEntryRetry(const FileKey& key, const std::shared_ptr<ActionEntryHelper>& entry) {
  CancelEntryRetry(key);
  m_entryRetries.emplace(key, entry);
}

void ServiceActions::CancelEntryRetry(const FileKey& key) {
  const auto it = m_entryRetries.find(key);
  if (it == m_entryRetries.end()) return;
  const std::shared_ptr<ActionEntryHelper> entry = std::move(it->second);
  m_entryRetries.erase(it);
  entry->CancelTimer();
}

}  // namespace SimpleSync
