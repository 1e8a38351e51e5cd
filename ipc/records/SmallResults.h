#pragma once
// The small answers of the web service: a created entry, the outcome of one deletion, a file's metadata,
// the enabled features, a folder's last change, a login ticket and an access level. Several travel in
// pipe messages, hence this header-only layer.

#include <map>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "ipc/records/Utf16Order.h"

namespace HVXClient::Records {

// A folder or file the service made ("mkdir", "putfile").
struct CreatedEntry {
  std::wstring path;
  std::wstring entryId;

  friend bool operator==(const CreatedEntry&, const CreatedEntry&) = default;
};

struct CreatedEntryList {
  std::vector<CreatedEntry> entries;

  friend bool operator==(const CreatedEntryList&, const CreatedEntryList&) = default;
};

// Whether one path of a "del" call was deleted.
struct DelOutcome {
  std::wstring path;
  bool success = false;

  friend bool operator==(const DelOutcome&, const DelOutcome&) = default;
};

struct DelOutcomeList {
  std::vector<DelOutcome> outcomes;

  friend bool operator==(const DelOutcomeList&, const DelOutcomeList&) = default;
};

// A file's metadata: name to value.
struct FileMetadata {
  std::map<std::wstring, std::wstring, Utf16Less> values;

  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// The names of the features the service enables, in answer order.
struct FeatureList {
  std::vector<std::wstring> features;

  friend bool operator==(const FeatureList&, const FeatureList&) = default;
};

// When a folder's contents last changed.
struct DirLastChange {
  Common::DateTime lastUpdatedDateTime;

  friend bool operator==(const DirLastChange&, const DirLastChange&) = default;
};

// The ticket of a login.
struct LoginTicket {
  std::wstring ticket;

  friend bool operator==(const LoginTicket&, const LoginTicket&) = default;
};

// The member's access level to a resource.
struct AccessLevel {
  int level = 0;

  friend bool operator==(const AccessLevel&, const AccessLevel&) = default;
};

// The answer of a method that returns nothing but success.
struct NoResult {
  friend bool operator==(const NoResult&, const NoResult&) = default;
};

}  // namespace HVXClient::Records
