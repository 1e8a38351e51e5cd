#pragma once
// The requests that callers' threads hand to the open-file cache's worker, and the call that carries one
// through the worker's queue.
//
// A caller builds a request, posts it wrapped in a ReqCall and waits; the worker runs it and, at once or
// later when an action ends, completes or fails it. Complete and Fail may come from the worker only; the
// first of them wins and later ones are ignored, so a request is released exactly once. Whatever the worker
// wrote into the request before that (a result flag, a listing) is visible to the caller after Wait.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/CallQueue.h"
#include "common/Exception.h"
#include "ipc/records/DirEntry.h"
#include "sync/simplesync/FileKey.h"

namespace SimpleSync {

class MirrorFileReq;
class DirReq;
class CreateMirrorStubReq;

// The worker's side of the requests: what a request's Run hands itself to. The cache's engine implements it.
// Worker thread only.
class IRequestRunner {
 public:
  virtual ~IRequestRunner() = default;
  virtual void RunMirrorFile(const std::shared_ptr<MirrorFileReq>& request) = 0;
  virtual void RunDir(const std::shared_ptr<DirReq>& request) = 0;
  virtual void RunCreateMirrorStub(const std::shared_ptr<CreateMirrorStubReq>& request) = 0;
};

class ReqBase : public std::enable_shared_from_this<ReqBase> {
 public:
  virtual ~ReqBase() = default;
  ReqBase(const ReqBase&) = delete;
  ReqBase& operator=(const ReqBase&) = delete;

  // The request's work, on the worker thread.
  virtual void Run() = 0;

  const FileKey& GetKey() const { return m_key; }

  // Releases the caller.
  void Complete();
  // Releases the caller, who then raises a copy of `failure`.
  void Fail(const Common::Exception& failure);

  // The caller's side: waits, without a time limit, until the request is completed or failed.
  void Wait();
  // After Wait: raises the stored failure, if any.
  void RaiseFailure() const;

 protected:
  ReqBase(IRequestRunner& engine, FileKey key) : m_engine(engine), m_key(std::move(key)) {}

  IRequestRunner& m_engine;

 private:
  void Finish(std::shared_ptr<const Common::Exception> failure);

  const FileKey m_key;
  mutable std::mutex m_mutex;
  std::condition_variable m_finished;
  // Guarded by m_mutex.
  bool m_done = false;
  std::shared_ptr<const Common::Exception> m_failure;
};

// Make a cached file current (download it when missing or older than the service's), or, with checkOnly,
// only find out whether it is.
class MirrorFileReq final : public ReqBase {
 public:
  MirrorFileReq(IRequestRunner& engine, FileKey key, bool checkOnly)
      : ReqBase(engine, std::move(key)), m_checkOnly(checkOnly) {}

  void Run() override;

  bool IsCheckOnly() const { return m_checkOnly; }
  // Worker, before Complete.
  void SetResult(bool result) { m_result = result; }
  // Caller, after Wait.
  bool GetResult() const { return m_result; }

 private:
  const bool m_checkOnly;
  bool m_result = false;
};

// List a remote folder, and unless listingOnly bring its cache folder in line with the listing.
class DirReq final : public ReqBase {
 public:
  using DirEntry = HVXClient::Records::DirEntry;

  // `result` is the caller's list; it receives the listing and must outlive the request's Wait.
  DirReq(IRequestRunner& engine, FileKey folder, std::vector<DirEntry>* result, bool listingOnly)
      : ReqBase(engine, std::move(folder)), m_result(result), m_listingOnly(listingOnly) {}

  void Run() override;

  bool IsListingOnly() const { return m_listingOnly; }
  // Worker, before Complete.
  void SetResult(std::vector<DirEntry> entries) { *m_result = std::move(entries); }

 private:
  std::vector<DirEntry>* const m_result;
  const bool m_listingOnly;
};

// Create the cache entry of a remote item: kind 0 a placeholder file, 1 a folder, anything else nothing.
// Completed at once, without waiting for the entry to exist.
class CreateMirrorStubReq final : public ReqBase {
 public:
  enum Kind { kPlaceholderFile = 0, kFolder = 1 };

  CreateMirrorStubReq(IRequestRunner& engine, FileKey key, int kind) : ReqBase(engine, std::move(key)), m_kind(kind) {}

  void Run() override;

  int GetKind() const { return m_kind; }

 private:
  const int m_kind;
};

// Carries one request through the queue. Execute runs the request (a request whose Run throws is failed
// with the exception) and lets it go; a call destroyed without having run fails its request with
// Common::ExAbort, so no caller waits for ever when queued calls are dropped.
class ReqCall final : public Common::Call {
 public:
  explicit ReqCall(std::shared_ptr<ReqBase> request) : m_request(std::move(request)) {}
  ~ReqCall() override;

  void Execute() override;

 private:
  std::shared_ptr<ReqBase> m_request;
};

}  // namespace SimpleSync
