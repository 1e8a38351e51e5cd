// The process's client of the manager (CHVXClientManager::Instance) and the default client's drop formats:
// above the formats, which use the client.

#include <mutex>

#include "ipc/MessageFraming.h"
#include "shell/explorer/ClientManager.h"
#include "shell/explorer/FileStreamDataFormat.h"
#include "shell/explorer/HDropDataFormat.h"
#include "shell/explorer/HVXFilesDataFormat.h"

namespace Explorer {

namespace {
CHVXClientManager::Options DefaultOptions() {
  CHVXClientManager::Options options;
  options.formatFactories = CHVXClientManager::DefaultFormatFactories();
  return options;
}
}  // namespace

CHVXClientManager::CHVXClientManager() : CHVXClientManager(DefaultOptions()) {}

CHVXClientManager::FormatFactories CHVXClientManager::DefaultFormatFactories() {
  // The entries text first: a drag of the tree's own entries stays inside the service even when its data
  // object offers local files or virtual files too.
  return {std::make_shared<CDDFormatHVXFilesDataFactory>(), std::make_shared<CDDFormatHDROPDataFactory>(),
          std::make_shared<CDDFormatFileStreamDataFactory>()};
}

std::shared_ptr<CHVXClientManager> CHVXClientManager::Instance() {
  // The table of message classes is made first so that it outlives the client: a library's statics go in
  // the reverse order of their making, and the client's listener reads notifications with the table until
  // the client has stopped it.
  MessageClassTable();
  static std::mutex lock;
  static std::shared_ptr<CHVXClientManager> instance;
  std::lock_guard guard(lock);
  if (!instance) {
    instance = std::make_shared<CHVXClientManager>();
  }
  return instance;
}

}  // namespace Explorer
