#pragma once
// A scripted web service for the open-file cache's tests: listings and files by path, each answered at
// once, failed, or held until the cache aborts the call. Records every call it makes.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "ipc/records/SmallResults.h"
#include "sync/simplesync/CacheService.h"
#include "sync/tests/FakeServiceCall.h"
#include "webapi/transport/ClientExceptions.h"

namespace SimpleSync::Testing {

using HVXClient::Records::DirEntry;
using HVXClient::Records::DirEntryList;

inline DirEntry FileEntry(const std::wstring& name, const Common::DateTime& modifyTime, std::int64_t size = 0) {
  DirEntry entry;
  entry.type = DirEntry::kFile;
  entry.entryName = name;
  entry.modifyTime = modifyTime;
  entry.size = size;
  return entry;
}

inline DirEntry FolderEntry(const std::wstring& name) {
  DirEntry entry;
  entry.type = DirEntry::kFolder;
  entry.entryName = name;
  return entry;
}

inline std::shared_ptr<const Common::Exception> ServiceError(const std::string& errorId, int status = 500) {
  return std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, status, errorId);
}

// A download: writes its bytes into the target inside Begin and ends there, or fails, or is held until
// aborted (as FakeServiceCall, which it runs).
class FakeGetFile final : public Common::Operation {
 public:
  FakeGetFile(std::string bytes, std::shared_ptr<const Common::Exception> failure, bool hang,
              std::shared_ptr<Common::ResettableAsyncWrite> target)
      : m_bytes(std::move(bytes)),
        m_writes(!failure && !hang),
        m_target(std::move(target)),
        m_call(L"getfile", {}, std::move(failure), hang) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    if (m_writes && !m_bytes.empty()) {
      m_target->SetBuffer(m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()));
      Common::RunSync(*m_target);
    }
    return m_call.Begin(completion);
  }
  void End() override { m_call.End(); }
  void Abort() noexcept override { m_call.Abort(); }
  std::uint32_t GetId() const override { return m_call.GetId(); }
  Common::Progress GetProgress() const override { return m_call.GetProgress(); }
  std::wstring GetDescription() const override { return m_call.GetDescription(); }

 private:
  const std::string m_bytes;
  const bool m_writes;
  const std::shared_ptr<Common::ResettableAsyncWrite> m_target;
  HVXSync::Testing::FakeServiceCall<HVXClient::Records::NoResult> m_call;
};

class FakeCacheService final : public CacheService {
 public:
  struct Answer {
    DirEntryList listing;
    std::string bytes;
    std::shared_ptr<const Common::Exception> failure;
    bool hang = false;

    static Answer Entries(std::vector<DirEntry> entries) {
      Answer answer;
      answer.listing.entries = std::move(entries);
      return answer;
    }
    static Answer Failure(std::shared_ptr<const Common::Exception> failure) {
      Answer answer;
      answer.failure = std::move(failure);
      return answer;
    }
    static Answer Held() {
      Answer answer;
      answer.hang = true;
      return answer;
    }
  };

  // What "dir" of the path answers (a path without an answer: FILE_DOES_NOT_EXIST).
  void SetListing(const std::wstring& path, std::vector<DirEntry> entries) {
    Set(L"dir " + path, Answer::Entries(std::move(entries)));
  }
  // What "getfile" of the path answers (a path without an answer: FILE_DOES_NOT_EXIST).
  void SetFile(const std::wstring& path, std::string bytes) {
    Answer answer;
    answer.bytes = std::move(bytes);
    Set(L"getfile " + path, std::move(answer));
  }
  // "dir " or "getfile " followed by the path.
  void Set(const std::wstring& call, Answer answer) {
    const std::lock_guard lock(m_mutex);
    m_answers[call] = std::move(answer);
  }

  // "dir <filespace id> <path>", "getfile <filespace id> <path>", in the order made.
  std::vector<std::string> Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::size_t Count(const std::string& method) const {
    std::size_t count = 0;
    for (const std::string& call : Calls()) count += call.rfind(method + " ", 0) == 0 ? 1 : 0;
    return count;
  }

  std::unique_ptr<HVXSync::ServiceCall<DirEntryList>> List(const std::wstring& filespaceId,
                                                           const std::wstring& path) override {
    const Answer answer = Take(L"dir", filespaceId, path);
    return std::make_unique<HVXSync::Testing::FakeServiceCall<DirEntryList>>(L"dir", answer.listing, answer.failure,
                                                                             answer.hang);
  }
  std::unique_ptr<Common::Operation> GetFile(const std::wstring& filespaceId, const std::wstring& path,
                                             std::shared_ptr<Common::ResettableAsyncWrite> target) override {
    const Answer answer = Take(L"getfile", filespaceId, path);
    return std::make_unique<FakeGetFile>(answer.bytes, answer.failure, answer.hang, std::move(target));
  }

 private:
  Answer Take(const std::wstring& method, const std::wstring& filespaceId, const std::wstring& path) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(Common::ToUtf8(method + L" " + filespaceId + L" " + path));
    const auto it = m_answers.find(method + L" " + path);
    if (it != m_answers.end()) return it->second;
    return Answer::Failure(ServiceError("FILE_DOES_NOT_EXIST"));
  }

  mutable std::mutex m_mutex;
  std::map<std::wstring, Answer> m_answers;
  std::vector<std::string> m_calls;
};

}  // namespace SimpleSync::Testing
