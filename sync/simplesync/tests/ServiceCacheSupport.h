#pragma once
// The open-file cache with its real actions on a scripted service (FakeCacheService): starting it, and
// reading and setting the times of cached files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "FakeCacheService.h"
#include "common/File.h"
#include "sync/simplesync/ServiceActions.h"

namespace SimpleSync::Testing {

// A remote modification time, and the time of placeholders.
inline const Common::DateTime kRemoteTime(Common::Date(2026, 3, 4), Common::Time(10, 20, 30, 0));
inline const Common::DateTime kPlaceholderTime(Common::Date(1980, 1, 1), Common::Time(0, 0, 0, 0));

// The cache's real actions on a service; what becomes of the watch's records is up to the subclass.
class ServiceActionsForTest : public CacheActions {
 public:
  explicit ServiceActionsForTest(std::shared_ptr<CacheService> service) : m_actions(std::move(service)) {}
  void StartCheck(SimpleSync& engine, const std::shared_ptr<FileState>& state, bool checkOnly) override {
    m_actions.StartCheck(engine, state, checkOnly);
  }
  void StartListing(SimpleSync& engine, const FileKey& folder, bool listingOnly) override {
    m_actions.StartListing(engine, folder, listingOnly);
  }
  void EnsurePlaceholder(SimpleSync& engine, const FileKey& key) override { m_actions.EnsurePlaceholder(engine, key); }
  void EnsureFolder(SimpleSync& engine, const FileKey& key) override { m_actions.EnsureFolder(engine, key); }
  void StartListedUpload(SimpleSync& engine, const std::shared_ptr<FileState>& state) override {
    m_actions.StartListedUpload(engine, state);
  }

 protected:
  ServiceActions m_actions;
};

// The cache's actions with the watch's records dropped: for tests of downloads and listings, whose files
// written by the test are no edits to upload.
class WithoutWatch final : public ServiceActionsForTest {
 public:
  using ServiceActionsForTest::ServiceActionsForTest;
  void HandleChanges(SimpleSync&, const std::vector<Common::DirectoryChanges::Notification>&) override {}
};

class ServiceCacheTest : public CacheTest {
 protected:
  static Settings ShortRetries() {
    Settings settings;
    settings.replaceRetryDelay = 20;
    settings.entryRetryDelay = 20;
    // The cache folder's work starts with a listing's answer, so a test sees it after one more cycle.
    settings.listingMirrorDelay = 0;
    return settings;
  }

  // Starts the cache on m_service (the old one stopped and gone first) once its start-up is done; unless
  // m_watched, the watch's records are dropped.
  void StartCache(Settings settings = ShortRetries()) {
    m_engine.reset();
    std::unique_ptr<CacheActions> actions;
    if (m_watched) {
      actions = std::make_unique<ServiceActions>(m_service);
    } else {
      actions = std::make_unique<WithoutWatch>(m_service);
    }
    m_engine = std::make_unique<SimpleSync>(&m_events, nullptr, nullptr, m_dataFolder, m_cacheRoot, settings,
                                            std::move(actions));
    Cycle();
  }

  // Paths in the cache of filespace "fs" (relative to the temporary folder: "cache/fs/...").
  static std::string InCache(const std::string& path) { return "cache/fs" + path; }

  void SetTime(const std::string& relative, const Common::DateTime& time) {
    Common::File file(Path(relative), Common::File::WriteAccess | Common::File::ShareRead);
    file.SetModificationTime(time);
  }
  Common::DateTime TimeOf(const std::string& relative) {
    Common::File file(Path(relative), Common::File::ReadAttributesAccess | Common::File::ShareRead);
    return file.GetModificationTime();
  }
  void WriteCached(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Bytes(InCache(path))).parent_path());
    WriteBytes(InCache(path), content);
  }

  std::vector<int> EventCodes() const {
    std::vector<int> codes;
    for (const CHVXReqLogEvent::Event& event : m_events.Events()) codes.push_back(event.m_code);
    return codes;
  }
  // The names in the temporary folder.
  std::vector<std::string> TemporaryNames() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Bytes("data/temp"), ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  const std::wstring kFs = L"fs";
  bool m_watched = false;
  std::shared_ptr<FakeCacheService> m_service = std::make_shared<FakeCacheService>();
};

}  // namespace SimpleSync::Testing
