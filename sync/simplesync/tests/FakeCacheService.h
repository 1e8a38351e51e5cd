#pragma once
// A scripted web service for the open-file cache's tests: listings and files by path, each answered at
// once, failed, or held until the cache aborts the call. Records every call it makes.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <optional>
#include "common/Text.h"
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

// An operation of the scripted service: ends inside Begin with its failure (or none), or is held until the
// test lets it end (FakeCacheService::FinishHeld) or the cache aborts it (then End raises Common::ExAbort).
class FakeOperation final : public Common::Operation {
 public:
  // What the service keeps of a held operation.
  struct Hold {
    std::mutex mutex;
    FakeOperation* operation = nullptr;  // guarded by mutex; null once it ended
    std::shared_ptr<Common::Completion> completion;
  };

  FakeOperation(std::wstring description, std::shared_ptr<const Common::Exception> failure, std::shared_ptr<Hold> hold)
      : m_description(std::move(description)), m_failure(std::move(failure)), m_hold(std::move(hold)) {}
  ~FakeOperation() override {
    if (!m_hold) return;
    const std::lock_guard lock(m_hold->mutex);
    m_hold->operation = nullptr;
  }

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    if (m_hold) {
      const std::lock_guard lock(m_hold->mutex);
      m_hold->operation = this;
      m_hold->completion = completion;
      return false;
    }
    completion->OnComplete(this, Common::kCompletedInBegin);
    return true;
  }
  void End() override {
    if (m_aborted) throw Common::ExAbort();
    if (m_failure) m_failure->Rethrow();
  }
  void Abort() noexcept override {
    m_aborted = true;
    if (m_hold) Finish(*m_hold);
  }
  std::uint32_t GetId() const override { return 3; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return m_description; }

  // Ends a held operation that has not ended yet; any thread.
  static void Finish(Hold& hold) {
    std::shared_ptr<Common::Completion> completion;
    FakeOperation* operation = nullptr;
    {
      const std::lock_guard lock(hold.mutex);
      completion = std::move(hold.completion);
      operation = hold.operation;
    }
    if (completion && operation != nullptr) completion->OnComplete(operation, Common::kCompletedElsewhere);
  }

 private:
  const std::wstring m_description;
  const std::shared_ptr<const Common::Exception> m_failure;
  const std::shared_ptr<Hold> m_hold;
  std::atomic<bool> m_aborted{false};
};

// A download: writes its bytes into the target inside Begin, then ends as a FakeOperation.
class FakeGetFile final : public Common::Operation {
 public:
  FakeGetFile(std::string bytes, std::shared_ptr<const Common::Exception> failure,
              std::shared_ptr<FakeOperation::Hold> hold, std::shared_ptr<Common::ResettableAsyncWrite> target)
      : m_bytes(std::move(bytes)),
        m_writes(!failure && !hold),
        m_target(std::move(target)),
        m_call(L"getfile", std::move(failure), std::move(hold)) {}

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
  FakeOperation m_call;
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
  // "dir ", "getfile ", "putfile " or "mkdir " followed by the path: the answer from now on.
  void Set(const std::wstring& call, Answer answer) {
    const std::lock_guard lock(m_mutex);
    m_answers[call] = std::move(answer);
  }
  // The answer of the next such call only; queued answers go first, in order.
  void Queue(const std::wstring& call, Answer answer) {
    const std::lock_guard lock(m_mutex);
    m_queued[call].push_back(std::move(answer));
  }
  // Ends every held call that has not ended yet.
  void FinishHeld() {
    std::vector<std::shared_ptr<FakeOperation::Hold>> holds;
    {
      const std::lock_guard lock(m_mutex);
      holds.swap(m_holds);
    }
    for (const auto& hold : holds) FakeOperation::Finish(*hold);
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
    return std::make_unique<FakeGetFile>(answer.bytes, answer.failure, HoldFor(answer), std::move(target));
  }
  // Answered by "putfile <path>", else success. Records the bytes of the source.
  std::unique_ptr<Common::Operation> PutFile(const std::wstring& filespaceId, const std::wstring& path,
                                             std::shared_ptr<Common::AsyncRead> source, std::int64_t size,
                                             const Common::DateTime& modifyTime) override {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
      source->SetBuffer(bytes.data(), static_cast<std::uint32_t>(size));
      Common::RunSync(*source);
      bytes.resize(source->GetBytesRead());
    }
    {
      // Before the call counts: a test that saw the call reads its bytes.
      const std::lock_guard lock(m_mutex);
      m_uploads.push_back({Common::ToUtf8(path), bytes, modifyTime});
    }
    const Answer answer = Take(L"putfile", filespaceId, path, Answer());
    return std::make_unique<FakeOperation>(L"putfile", answer.failure, HoldFor(answer));
  }
  // Answered by "mkdir <path>", else success.
  std::unique_ptr<Common::Operation> MakeFolder(const std::wstring& filespaceId, const std::wstring& path) override {
    const Answer answer = Take(L"mkdir", filespaceId, path, Answer());
    return std::make_unique<FakeOperation>(L"mkdir", answer.failure, HoldFor(answer));
  }

  struct Upload {
    std::string path;
    std::string bytes;
    Common::DateTime modifyTime;
  };
  std::vector<Upload> Uploads() const {
    const std::lock_guard lock(m_mutex);
    return m_uploads;
  }
  // Held calls that have not ended.
  std::size_t CountHeld() const {
    const std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& hold : m_holds) {
      const std::lock_guard holdLock(hold->mutex);
      count += hold->completion ? 1 : 0;
    }
    return count;
  }

 private:
  // The answer of a call; without one, `otherwise` (FILE_DOES_NOT_EXIST when not given).
  Answer Take(const std::wstring& method, const std::wstring& filespaceId, const std::wstring& path,
              std::optional<Answer> otherwise = std::nullopt) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(Common::ToUtf8(method + L" " + filespaceId + L" " + path));
    const std::wstring call = method + L" " + path;
    if (auto queued = m_queued.find(call); queued != m_queued.end() && !queued->second.empty()) {
      Answer answer = std::move(queued->second.front());
      queued->second.erase(queued->second.begin());
      return answer;
    }
    const auto it = m_answers.find(call);
    if (it != m_answers.end()) return it->second;
    return otherwise ? *otherwise : Answer::Failure(ServiceError("FILE_DOES_NOT_EXIST"));
  }
  std::shared_ptr<FakeOperation::Hold> HoldFor(const Answer& answer) {
    if (!answer.hang) return nullptr;
    auto hold = std::make_shared<FakeOperation::Hold>();
    const std::lock_guard lock(m_mutex);
    m_holds.push_back(hold);
    return hold;
  }

  mutable std::mutex m_mutex;
  std::map<std::wstring, Answer> m_answers;
  std::map<std::wstring, std::vector<Answer>> m_queued;
  std::vector<std::string> m_calls;
  std::vector<Upload> m_uploads;
  std::vector<std::shared_ptr<FakeOperation::Hold>> m_holds;
};

}  // namespace SimpleSync::Testing
